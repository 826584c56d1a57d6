#include "support/run_report.h"

#include <algorithm>
#include <string>

#include "platform/runtime.h"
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

// Without its line ends.
std::string OneLine(std::string_view text) {
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

void FailureLine(std::string_view text, const EventLog::Fields& details) {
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

// The reason word of a failure whose operation could not say why.
std::string_view ReasonOf(Failure failure) {
  switch (failure) {
    case Failure::kStart:
      return "cannot-start";
    case Failure::kConfigMissing:
    case Failure::kDatabaseMissing:
      return "not-found";
    case Failure::kInUse:
      return "in-use";
    case Failure::kTooManyAreas:
      return "too-many-areas";
    case Failure::kNoSuchArea:
      return "no-such-area";
    case Failure::kList:
    case Failure::kHeader:
    case Failure::kMount:
      break;
  }
  return "unknown";
}

// Names DOS cannot hold, as a walk reports them; the host's other oddities (a huge file, a
// socket) have lines of their own in the log only.
bool IsUnlistedName(std::string_view reason) { return reason == "not-dos-name" || reason == "case-twin"; }

// How many names the area's line spells out before it gives only the count of the rest.
constexpr std::size_t kNamesShown = 5;

// What a tag's counted things are, for a reader of the plain output; a tag not here is shown as it
// stands.
struct TagHeading {
  std::string_view tag;
  std::string_view heading;
};
constexpr TagHeading kTagHeadings[] = {
    {"SKIP-ARCHIVE", "Archives not described"},
    {"SKIP-ENTRY", "Files not listed"},
};

std::string_view HeadingOf(std::string_view tag) {
  for (const TagHeading& row : kTagHeadings)
    if (row.tag == tag) return row.heading;
  return tag;
}

// How the log and standard error name a file that is no program of this host.
struct VerdictRow {
  platform::ProgramVerdict verdict;
  std::string_view word;
  std::string_view text;
};
constexpr VerdictRow kVerdicts[] = {
    {platform::ProgramVerdict::kDosProgram, "dos-program", "is a DOS program, which cannot run here"},
    {platform::ProgramVerdict::kNotExecutable, "not-executable",
     "may not be executed (no execute permission, or a file system mounted noexec)"},
    {platform::ProgramVerdict::kNotHostProgram, "not-a-host-program", "is not a program of this host"},
};

const VerdictRow& RowOf(platform::ProgramVerdict verdict) {
  for (const VerdictRow& row : kVerdicts)
    if (row.verdict == verdict) return row;
  return kVerdicts[2];
}

// The file name of a DOS path.
std::string_view NameOf(std::string_view path) { return path.substr(path.find_last_of("\\:") + 1); }

// Why an archive the sysop can mend was not described, as its line on standard error says it.
std::string_view UndescribedPhrase(ArchiveReason reason) {
  switch (reason) {
    case ArchiveReason::kDecoderFailed:
      return "its decoder failed";
    case ArchiveReason::kDecoderTimedOut:
      return "its decoder ran out of time";
    case ArchiveReason::kNotOpened:
      return "it could not be opened";
    case ArchiveReason::kArchiverFailed:
      return "its archiver failed";
    case ArchiveReason::kNotWritten:
      return "its FILE_ID.DIZ could not be written";
    default:
      return RowOf(reason).word;
  }
}

std::string_view SourceName(Source source) { return source == Source::kDiz ? "FILE_ID.DIZ" : "FILES.BBS"; }

}  // namespace

void ReasonCounts::Count(std::string_view tag, std::string_view reason) {
  for (Row& row : rows_) {
    if (row.tag == tag && row.reason == reason) {
      ++row.count;
      return;
    }
  }
  rows_.push_back({std::string(tag), std::string(reason), 1});
}

std::vector<std::string> ReasonCounts::SummaryLines() const {
  std::vector<std::string> lines;
  std::vector<std::string_view> tags;
  for (const Row& row : rows_)
    if (std::find(tags.begin(), tags.end(), row.tag) == tags.end()) tags.push_back(row.tag);
  for (const std::string_view tag : tags) {
    int64_t total = 0;
    std::string parts;
    for (const Row& row : rows_) {
      if (row.tag != tag) continue;
      total += row.count;
      parts += (parts.empty() ? "" : ", ") + row.reason + " " + NumberText(row.count);
    }
    lines.push_back(std::string(HeadingOf(tag)) + ": " + NumberText(total) + " (" + parts + ")");
  }
  return lines;
}

void RunReport::PassedOver(std::string_view tag, std::string_view reason, const EventLog::Fields& fields) {
  EventLog::Fields line{{"reason", reason}};
  line.insert(line.end(), fields.begin(), fields.end());
  Log(tag, line);
  counts_.Count(tag, reason);
}

void RunReport::Log(std::string_view event, const EventLog::Fields& fields) {
  if (log_) log_->Write(event, fields);
}

std::string RunReport::Record() const { return NumberText(area_ ? area_->record : 0); }

const Area& RunReport::Current() const {
  static const Area kNone;
  return area_ ? *area_ : kNone;
}

void RunReport::Started(std::string_view, bool, std::string_view programPath, std::string_view arguments) {
  Log("START", {{"version", MORVELAN_VERSION}, {"program", programPath}, {"arguments", arguments}});
}

void RunReport::Waiting(std::string_view lock) {
  Log("WAIT", {{"lock", lock}});
  platform::StderrLine(std::string(lock) + " is in use by another Morvelan run; waiting");
}

void RunReport::AreaPassedOver(int64_t record, std::string_view title, std::string_view reason) {
  Log("SKIP-AREA", {{"record", NumberText(record)}, {"title", title}, {"reason", reason}});
}

void RunReport::AreaStarted(const Area& area, int) { area_ = area; }

void RunReport::AreaEnded() {
  scanning_ = false;
  TellUnlistedNames();
  TellUndescribed();
  area_.reset();
  areaEntriesTold_.clear();
  areaNamesLeft_.clear();
}

void RunReport::EntryPassedOver(std::string_view hostDir, std::string_view hostName,
                                std::string_view reason) {
  EventLog::Fields fields{{"dir", hostDir}, {"name", hostName}};
  // Inside an area's work the entry belongs to that area.
  const std::string record = Record();
  if (area_ && area_->record > 0) fields.insert(fields.begin(), {"record", record});
  // A host name already told as left for its activity (--dos-names renames it on a later run).
  if (area_ && IsUnlistedName(reason) && areaNamesLeft_.contains(std::string(hostName))) return;
  // An entry a later lookup of the area meets again (a description pass) is told once: the walk
  // logged it already.
  if (area_ &&
      !areaEntriesTold_.insert(std::string(hostDir) + '/' + std::string(hostName) + ' ' + std::string(reason))
           .second)
    return;
  // The walk's own entries are the area's files not listed, counted once each; a later lookup
  // that meets one the walk did not (a description pass) is logged only.
  if (!scanning_) {
    fields.insert(fields.begin(), {"reason", reason});
    Log("SKIP-ENTRY", fields);
    return;
  }
  PassedOver("SKIP-ENTRY", reason, fields);
  // A name the host hides (an FTP server's upload in progress, its quota file) is no upload DOS
  // could have shown; it is logged only.
  if (IsUnlistedName(reason) && !hostName.starts_with('.') && unlistedSeen_.emplace(hostName).second)
    unlistedNames_.emplace_back(hostName);
}

void RunReport::TellUnlistedNames() {
  if (unlistedNames_.empty()) return;
  // In byte order, whatever order the directory gave them in: the same board says the same line.
  std::sort(unlistedNames_.begin(), unlistedNames_.end());
  const std::size_t count = unlistedNames_.size();
  std::string line = NumberText(static_cast<int64_t>(count)) + (count == 1 ? " file in " : " files in ") +
                     Current().areaDir + (count == 1 ? " has a name" : " have names") +
                     " DOS cannot hold and " + (count == 1 ? "was" : "were") + " not listed: ";
  for (std::size_t i = 0; i < count && i < kNamesShown; ++i) line += (i == 0 ? "" : ", ") + unlistedNames_[i];
  if (count > kNamesShown) line += " and " + NumberText(static_cast<int64_t>(count - kNamesShown)) + " more";
  platform::StderrLine(line);
  unlistedNames_.clear();
  unlistedSeen_.clear();
}

void RunReport::Failed(Failure failure, std::string_view text, std::string_view file,
                       const platform::Cause& cause) {
  if (failure == Failure::kList && scanning_) scanning_ = false;
  const std::string line = failure == Failure::kStart ? OneLine(text) : std::string(text);
  const std::string record = Record();
  const std::string list = area_ ? Current().ListPath() : std::string();
  EventLog::Fields details{{"reason", cause.Known() ? std::string_view(cause.reason) : ReasonOf(failure)}};
  if (failure == Failure::kList || failure == Failure::kHeader) details.emplace_back("record", record);
  if (failure == Failure::kList) details.emplace_back("list", list);
  if (!file.empty()) details.emplace_back("file", file);
  if (!cause.words.empty()) details.emplace_back("why", cause.words);
  EventLog::Fields fields{{"text", line}};
  fields.insert(fields.end(), details.begin(), details.end());
  Log("FAILURE", fields);
  FailureLine(line, details);
}

void RunReport::TellCounts() {
  TellUndescribed();
  for (const ReasonCounts::Row& row : counts_.Rows())
    Log("COUNT", {{"tag", row.tag}, {"reason", row.reason}, {"count", NumberText(row.count)}});
  for (std::string& line : counts_.SummaryLines()) platform::PushClosingOutput(std::move(line));
}

void RunReport::Ended(std::string_view result) {
  TellCounts();
  Log("END", {{"result", result}, {"added", NumberText(lostAdded_)}, {"diz", NumberText(dizFound_)}});
}

void RunReport::EndedBySignal(std::string_view signalName) {
  TellCounts();
  Log("END", {{"result", "signal"},
              {"signal", signalName},
              {"added", NumberText(lostAdded_)},
              {"diz", NumberText(dizFound_)}});
  platform::StderrLine("the run was ended by " + std::string(signalName) + " before it was complete; " +
                       NumberText(lostAdded_) + " new files were added and " + NumberText(dizFound_) +
                       " FILE_ID.DIZ descriptions taken");
}

void RunReport::RunTimeError(std::string_view text, std::string_view detail) {
  EventLog::Fields fields{{"text", text}};
  if (!detail.empty()) fields.emplace_back("detail", detail);
  Log("RUNTIME-ERROR", fields);
}

void RunReport::ScanStarted() { scanning_ = true; }

void RunReport::ScanEnded() { scanning_ = false; }

void RunReport::EntryLeft(std::string_view name, std::string_view reason) {
  PassedOver("SKIP-ENTRY", reason, {{"record", Record()}, {"file", name}});
  if (area_) areaNamesLeft_.emplace(name);
}

void RunReport::Renamed(std::string_view hostDir, std::string_view oldName, std::string_view newName) {
  Log("RENAME", {{"record", Record()}, {"dir", hostDir}, {"old", oldName}, {"new", newName}});
}

void RunReport::Appended(std::string_view name) {
  ++lostAdded_;
  Log("APPEND",
      {{"record", Record()}, {"title", Current().title}, {"file", name}, {"list", Current().ListPath()}});
}

void RunReport::ArchiverMissing(std::string_view program, std::string_view) {
  // Its archives are logged one by one (ArchiveNotDescribed).
  platform::StderrLine(std::string(program) +
                       " was found neither in the current directory, nor on PATH, nor beside the "
                       "program; archives that need it are not described");
}

void RunReport::ArchiverPassedOver(std::string_view path, platform::ProgramVerdict verdict,
                                   std::string_view chosenHostPath) {
  const VerdictRow& row = RowOf(verdict);
  EventLog::Fields fields{{"reason", row.word}, {"file", path}};
  if (!chosenHostPath.empty()) fields.emplace_back("using", chosenHostPath);
  Log("SKIP-ARCHIVER", fields);
  const std::string name(NameOf(path));
  platform::StderrLine(
      std::string(path) + " " + std::string(row.text) + "; " +
      (chosenHostPath.empty() ? "no other " + name + " was found" : "using " + std::string(chosenHostPath)));
}

void RunReport::ArchiveNotDescribed(std::string_view archivePath, const ArchiveOutcome& outcome) {
  undescribed_.push_back({std::string(archivePath), Record(), outcome});
  if (!area_) TellUndescribed();
}

void RunReport::TellUndescribed() {
  std::vector<const Undescribed*> mendable;
  for (const Undescribed& item : undescribed_) {
    const ArchiveReasonRow& row = support::RowOf(item.outcome.reason);
    EventLog::Fields fields;
    if (!item.outcome.why.empty()) fields.emplace_back("why", item.outcome.why);
    fields.emplace_back("record", item.record);
    fields.emplace_back("file", item.path);
    if (!item.outcome.archiver.empty()) fields.emplace_back("archiver", item.outcome.archiver);
    PassedOver("SKIP-ARCHIVE", row.word, fields);
    if (row.sysopCanAct) mendable.push_back(&item);
  }
  constexpr std::size_t kLinesEach = 3;  // more are summed up in one line
  std::vector<ArchiveReason> reasons;
  for (const Undescribed* item : mendable)
    if (std::find(reasons.begin(), reasons.end(), item->outcome.reason) == reasons.end())
      reasons.push_back(item->outcome.reason);
  for (const ArchiveReason reason : reasons) {
    std::vector<const Undescribed*> items;
    for (const Undescribed* item : mendable)
      if (item->outcome.reason == reason) items.push_back(item);
    const std::string phrase(UndescribedPhrase(reason));
    if (items.size() <= kLinesEach) {
      for (const Undescribed* item : items)
        platform::StderrLine(item->path + " was not described: " + phrase +
                             (item->outcome.why.empty() ? "" : " (" + item->outcome.why + ")"));
      continue;
    }
    std::string names;
    for (std::size_t i = 0; i < kLinesEach; ++i)
      names += std::string(i == 0 ? "" : ", ") + std::string(NameOf(items[i]->path));
    const std::string where = area_ ? " in " + Current().areaDir : std::string();
    platform::StderrLine(NumberText(static_cast<int64_t>(items.size())) + " archives" + where +
                         " were not described: " + phrase + ": " + names + " and " +
                         NumberText(static_cast<int64_t>(items.size() - kLinesEach)) + " more");
  }
  undescribed_.clear();
}

void RunReport::Described(Source source, std::string_view file, std::string_view text) {
  if (source == Source::kDiz) ++dizFound_;
  // A later pass filled the placeholder the FILE_ID.DIZ pass left.
  std::erase_if(undescribed_, [&](const Undescribed& item) { return NameOf(item.path) == file; });
  Log("DESCRIBE", {{"record", Record()},
                   {"source", SourceName(source)},
                   {"file", file},
                   {"list", Current().ListPath()},
                   {"text", text}});
}

void RunReport::ListingDeleted(std::string_view path) {
  Log("DELETE", {{"record", Record()}, {"file", path}});
}

}  // namespace support
