#include "support/run_report.h"

#include <string>

#include "platform/stderr_line.h"
#include "support/text.h"

namespace support {
namespace {

// As the log quotes a value, but left in code page 437: StderrLine turns the line into text.
std::string Quoted(std::string_view value) {
  bool bare = !value.empty();
  for (const char c : value)
    if (c == ' ' || c == '"') bare = false;
  if (bare) return std::string(value);
  std::string out = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void ReportFailure(const RunState& run, std::string_view text, const EventLog::Fields& details) {
  EventLog::Fields fields{{"text", text}};
  fields.insert(fields.end(), details.begin(), details.end());
  LogEvent(run, "FAILURE", fields);
  const auto first = text.find_first_not_of(' ');
  std::string line(first == std::string_view::npos ? std::string_view() : text.substr(first));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  for (const auto& [key, value] : details) {
    line += ' ';
    line += key;
    line += '=';
    line += Quoted(value);
  }
  platform::StderrLine(line);
}

void ReportNotice(const RunState& run, std::string_view event, std::string_view text,
                  const EventLog::Fields& details) {
  LogEvent(run, event, details);
  platform::StderrLine(text);
}

std::string AreaRecordText(const RunState& run) { return NumberText(run.areaRecord); }

}  // namespace support
