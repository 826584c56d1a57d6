#pragma once
// The change log of --log FILE: one line per event, appended (the file is created when missing,
// never truncated), each line written whole in one write so concurrent runs do not interleave.
//
//   2026-12-22 03:00:01 APPEND record=1 title="New uploads" file=TOOL.ZIP list=D:\FILES\NEW\NEW.DIR
//
// A line is the local time, the event word, and key=value details. Values are written bare when
// they hold no space, quote or control character, else in double quotes with \" and \\ escaped;
// control characters appear as \xNN and code page 437 characters from 128 up as their UTF-8
// glyphs, so the log is plain text whatever a file name or description holds.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

class EventLog {
 public:
  using Fields = std::vector<std::pair<std::string_view, std::string_view>>;

  // nullptr and *error set when the file cannot be opened for appending.
  static std::unique_ptr<EventLog> Open(const std::string& hostPath, std::string* error);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Every line of a dry run says so after its timestamp.
  void SetDryRun(bool dryRun) { dryRun_ = dryRun; }
  void Write(std::string_view event, const Fields& fields);

  // The line Write would write, without its timestamp (for tests and for the one-off lines).
  std::string Format(std::string_view event, const Fields& fields) const;
  static std::string QuoteValue(std::string_view value);

 private:
  explicit EventLog(int fd) : fd_(fd) {}
  int fd_;
  bool dryRun_ = false;
};

}  // namespace support
