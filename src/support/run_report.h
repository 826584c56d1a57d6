#pragma once
// What the run tells the readers who were not watching the screen, as a listener of its events:
// the change log of --log, when there is one, and, when the screen is not live (a nightly job),
// standard error: one line "morvelan: TEXT key=value ..." for each failure (the text without its
// padding blanks, then reason=WORD, the details quoted as in the log, and why="the host's
// words" where known) and each notice, and one line per area for the host names its walk met
// that DOS cannot hold. At an area's end, each of its archives whose placeholder no pass filled:
// a SKIP-ARCHIVE line in the log, counted, and for those the sysop could mend (a decoder or an
// archiver that failed) a line on standard error each, or one line per reason with the first
// names and the count when there are many.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/event_log.h"
#include "support/run_events.h"

namespace support {

// How often each reason came up in a run, keyed by the log's tag and the reason word
// ("SKIP-ARCHIVE", "no-diz"), in the order each first came up: what the log and the plain output
// end with.
class ReasonCounts {
 public:
  struct Row {
    std::string tag;
    std::string reason;
    int64_t count = 0;
  };
  void Count(std::string_view tag, std::string_view reason);
  const std::vector<Row>& Rows() const { return rows_; }
  // One line per tag that came up, for a reader: "Archives not described: 3 (no-diz 2, damaged 1)".
  std::vector<std::string> SummaryLines() const;

 private:
  std::vector<Row> rows_;
};

class RunReport final : public RunEvents {
 public:
  // log may be null: the lines on standard error are written all the same.
  explicit RunReport(EventLog* log) : log_(log) {}

  void Started(std::string_view programDir, bool dryRun, std::string_view programPath,
               std::string_view arguments) override;
  void Waiting(std::string_view lock) override;
  void AreaPassedOver(int64_t record, std::string_view title, std::string_view reason) override;
  void AreaStarted(const Area& area, int position) override;
  void AreaEnded() override;
  void EntryPassedOver(std::string_view hostDir, std::string_view hostName, std::string_view reason) override;
  void Failed(Failure failure, std::string_view text, std::string_view file,
              const platform::Cause& cause) override;
  // The END line with the run's totals, after the counts of what it passed over.
  void Ended(std::string_view result) override;
  void EndedBySignal(std::string_view signalName) override;
  void RunTimeError(std::string_view text, std::string_view detail) override;
  void ScanStarted() override;
  void ScanEnded() override;
  void Appended(std::string_view name) override;
  void EntryLeft(std::string_view name, std::string_view reason) override;
  void Renamed(std::string_view hostDir, std::string_view oldName, std::string_view newName) override;
  void ArchiverMissing(std::string_view program, std::string_view archivePath) override;
  void ArchiverPassedOver(std::string_view path, platform::ProgramVerdict verdict,
                          std::string_view chosenHostPath) override;
  void ArchiveNotDescribed(std::string_view archivePath, const ArchiveOutcome& outcome) override;
  void Described(Source source, std::string_view file, std::string_view text) override;
  void ListingDeleted(std::string_view path) override;

  // Only the screen shows these.
  void Locked(std::string_view, bool) override {}
  void ConfigRead(const Config&) override {}
  void SingleArea(int64_t) override {}
  void AreasDone() override {}
  void Checked() override {}
  void PassStarted(Source) override {}
  void LookupStarted(std::string_view) override {}
  void LookupEnded(std::string_view, const ArchiveOutcome&) override {}
  void PassEnded(Source) override {}

  // A thing the run passed over, logged "TAG reason=WORD fields..." and counted under tag and
  // reason: the log ends with a COUNT line for each, and the plain output with SummaryLines.
  void PassedOver(std::string_view tag, std::string_view reason, const EventLog::Fields& fields);
  const ReasonCounts& Counts() const { return counts_; }

 private:
  void Log(std::string_view event, const EventLog::Fields& fields);
  // The record of the area at work, as /N names it; "0" outside an area's work.
  std::string Record() const;
  const Area& Current() const;
  // The archives of the area left undescribed, logged and counted at its end (a later pass may
  // still describe one), and those the sysop can act on said on standard error.
  void TellUndescribed();

  // The area's line on standard error for the host names its walk met that DOS cannot hold.
  void TellUnlistedNames();
  // The COUNT lines of the log and the summary after the plain final screen.
  void TellCounts();

  EventLog* log_;
  std::optional<Area> area_;
  bool scanning_ = false;  // the area's directory walk is under way
  // Names DOS cannot hold met by the walk, each once.
  std::vector<std::string> unlistedNames_;
  std::set<std::string> unlistedSeen_;
  // The area's entries passed over and logged, as directory, name and reason.
  std::set<std::string> areaEntriesTold_;
  // The area's files told as left for the next run (EntryLeft), by the name they were told by.
  std::set<std::string> areaNamesLeft_;
  ReasonCounts counts_;
  // What the run appended, and took from FILE_ID.DIZ.
  int64_t lostAdded_ = 0;
  int64_t dizFound_ = 0;
  struct Undescribed {
    std::string path;
    std::string record;
    ArchiveOutcome outcome;
  };
  std::vector<Undescribed> undescribed_;
};

}  // namespace support
