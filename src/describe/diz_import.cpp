#include "describe/diz_import.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "describe/archiver_select.h"
#include "describe/fbbs_import.h"
#include "filelist/file_list.h"
#include "platform/runtime.h"
#include "support/run_events.h"
#include "support/text.h"

namespace describe {
namespace {

constexpr std::size_t kMaxDescription = 78;
constexpr unsigned char kTab = 9;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kCtrlZ = 26;
// Whatever an archiver leaves is read this far and no further: far more than the 64 KiB a front
// end extracts and than any description needs, and a member of any size (a sparse one costs its
// maker nothing) never has to fit in memory.
constexpr std::size_t kDizReadLimitBytes = 1 << 20;

// Everything else, "<=>", "[\]^", "{|}~", 127, every code from 128 and the control characters
// but tab, LF and CR, is dropped without a trace.
bool IsKept(unsigned char c) { return (c >= 32 && c <= 59) || (c >= 63 && c <= 90) || (c >= 95 && c <= 122); }

// Exact and case-sensitive, as ExtensionOf gives it: "zip" is not an archive here.
bool IsArchiveExtension(std::string_view extension) {
  std::string withDot(1, '.');
  withDot += extension;
  return !extension.empty() && platform::RowOfExtension(withDot) != nullptr;
}

// From the extraction to the delete, an end of the run (a signal that arrived while the archiver
// ran, a run-time error, the child runner's lost-image end) must not leave the working file
// behind either: one final clean-up for the whole process removes whatever the guard in place
// names.
class WorkFileGuard {
 public:
  WorkFileGuard(platform::DosServices& dos, const std::string& path) {
    [[maybe_unused]] static const bool registered = [] {
      platform::PushFinalCleanup([] {
        if (Pending().dos != nullptr) DeleteIfExists(*Pending().dos, Pending().path);
      });
      return true;
    }();
    Pending() = {&dos, path};
  }
  ~WorkFileGuard() { Pending() = {}; }
  WorkFileGuard(const WorkFileGuard&) = delete;
  WorkFileGuard& operator=(const WorkFileGuard&) = delete;

 private:
  struct Named {
    platform::DosServices* dos = nullptr;
    std::string path;
  };
  static Named& Pending() {
    static Named named;
    return named;
  }
};

// Run-ahead: the placeholders after the one whose turn it is are handed to their archivers now
// (RunState::runChildAhead), so that their archives are decoded while the pass takes the results
// in list order. A guess: each turn still looks up its archive as ever, and takes what was begun
// for it only when the request is the same; a result not taken is thrown away.
class RunAhead {
 public:
  RunAhead(support::RunState& run, platform::RecordFile& list, std::string archiveDir)
      : run_(run),
        archiveDir_(std::move(archiveDir)),
        count_(filelist::RecordCount(list)),
        records_(list, count_) {}

  // A lookup ran an archiver (or may have): room may have been made.
  void AfterLookup() { full_ = false; }

  // Before the lookup of the record at index: it and the ones after it, as many as may run.
  void Before(int64_t index) {
    if (!run_.runChildAhead || off_) return;
    if (index < next_ && full_) return;
    full_ = false;
    if (index > next_) {
      next_ = index;
      planned_.reset();
    }
    while (next_ < count_) {
      // What was found for the record at next_ stays until it is handed over: a pool that was
      // full costs no second read of the record and no second look for its archive.
      if (!planned_) planned_ = Plan(next_);
      const auto answer = *planned_ ? run_.runChildAhead((*planned_)->program, (*planned_)->commandLine)
                                    : support::RunState::Ahead::kNotServed;
      if (answer == support::RunState::Ahead::kFull) {
        full_ = true;
        return;
      }
      if (answer == support::RunState::Ahead::kOff) {
        off_ = true;
        return;
      }
      planned_.reset();
      ++next_;
    }
  }

 private:
  // The child a placeholder's lookup would run, if any.
  std::optional<PlannedExtract> Plan(int64_t index) {
    const std::optional<std::string> archivePath = PlaceholderArchive(index);
    if (!archivePath) return std::nullopt;
    return PlanExtract(run_, *archivePath, kDizMember, programs_);
  }

  // The archive a placeholder's lookup would read, if its lookup would run a child.
  std::optional<std::string> PlaceholderArchive(int64_t index) {
    filelist::FileListRecord record;
    // A list shortened meanwhile has nothing there to guess at.
    if (!records_.Read(index, record) || record.Description() != ".") return std::nullopt;
    std::string archivePath = archiveDir_ + support::RemoveSpaces(record.FileName());
    if (!IsArchiveExtension(support::ExtensionOf(archivePath)) ||
        !support::PathExists(*run_.dos, archivePath))
      return std::nullopt;
    return archivePath;
  }

  support::RunState& run_;
  const std::string archiveDir_;
  const int64_t count_;
  filelist::RecordReader records_;
  int64_t next_ = 0;
  bool off_ = false;
  // As many as may run are under way: nothing is asked again until a lookup has taken one.
  bool full_ = false;
  // What Plan gave for the record at next_, until it is handed over (outer nullopt: not asked).
  std::optional<std::optional<PlannedExtract>> planned_;
  std::map<std::string, std::string, std::less<>> programs_;
};

}  // namespace

std::string DizText(std::string_view bytes) {
  std::string text;
  std::size_t collapsed = 0;
  unsigned char previous = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == kCtrlZ) break;
    const bool afterCarriageReturn = previous == kCarriageReturn;
    previous = c;
    if (text.size() >= support::kMaxText) continue;
    // A line end's space is not collapsed here, only when the next kept character arrives; so a
    // space and a line end at the very end leave two spaces. An LF alone ends a line as a CR
    // does (Unix and Amiga files), but after a CR it belongs to that CR's line end.
    if (c == kCarriageReturn || (c == kLineFeed && !afterCarriageReturn)) {
      text += ' ';
    } else if (IsKept(c) || c == kTab) {
      // Runs of spaces collapse to one. Everything before `collapsed` already has none, so only
      // a pair that reaches back into its last character can be new.
      text += c == kTab ? ' ' : ch;
      std::size_t to = collapsed == 0 ? 0 : collapsed - 1;
      for (std::size_t from = to; from < text.size(); ++from)
        if (text[from] != ' ' || to == 0 || text[to - 1] != ' ') text[to++] = text[from];
      text.resize(to);
      collapsed = text.size();
    }
  }
  if (text.size() > kMaxDescription) text.resize(kMaxDescription);
  // Back to the last space, so no word is cut in half; a last line without a line end is lost.
  while (!text.empty() && text.back() != ' ') text.pop_back();
  const std::size_t firstWord = text.find_first_not_of(' ');
  text.erase(0, firstWord == std::string::npos ? text.size() : firstWord);
  return text;
}

std::vector<std::string> LookupWorkFiles(std::string_view programDir) {
  return {std::string(programDir) + std::string(kDizMember)};
}

DizResult DizDescription(support::RunState& run, std::string_view archivePath) {
  using support::ArchiveReason;
  platform::DosServices& dos = *run.dos;
  // Nothing is looked for in a file of no archive kind, so whether it is there is not asked, and
  // no copy of the member left by anything else can pass for its own: the next lookup that
  // extracts, or the pass's end, deletes that.
  if (!IsArchiveExtension(support::ExtensionOf(archivePath)))
    return {".", {ArchiveReason::kNoMember, {}, {}}, false};
  // A copy left by anything else must not pass for this archive's member.
  const std::string workFile = LookupWorkFiles(run.programDir).front();
  DeleteIfExists(dos, workFile);
  const std::optional<platform::DirEntry> entry = support::FindPath(dos, archivePath);
  if (!entry) return {".", {ArchiveReason::kNoFile, {}, {}}, true};
  // A listed file an uploader swapped for a link off the drives: the listing would not name it, and
  // an archiver handed its name would read whatever it leads to. The search's own look at the
  // entry tells a link, so a plain file costs no second look.
  if (entry->hostLink && dos.LinkLeavesTheDrives(archivePath))
    return {".", {ArchiveReason::kLinkOutsideDrives, {}, {}}, true};
  const WorkFileGuard guard(dos, workFile);
  std::optional<std::string> memberBytes;
  bool bytesBack = false;
  support::ArchiveOutcome outcome = ExtractMember(run, archivePath, kDizMember, &memberBytes, &bytesBack);
  // Our own front end, served, gives the member's bytes back and places no file.
  const auto bytes = bytesBack ? std::move(memberBytes) : dos.ReadFileHead(workFile, kDizReadLimitBytes);
  if (!bytes) {
    // Also when it could not be read: no working file outlives the lookup.
    if (!bytesBack) DeleteIfExists(dos, workFile);
    // An archiver that said it placed the member and did not: it is not in the archive.
    if (outcome.reason == ArchiveReason::kExtracted) outcome = {ArchiveReason::kNoMember, {}, {}};
    return {".", outcome};
  }
  if (!bytesBack) dos.DeleteFile(workFile);  // it was there a moment ago; a failure is ignored
  // Whatever its exit status said, a sysop's own archiver that left the member has placed it.
  std::string text = DizText(*bytes);
  if (text.empty()) return {text, {ArchiveReason::kEmptyDiz, {}, {}}};
  return {std::move(text), {}};
}

void ImportDizDescriptions(support::RunState& run, const support::Area& area) {
  int64_t recordsRead = 0;
  support::RunEvents& events = run.Tell();
  events.PassStarted(support::Source::kDiz);

  platform::OpenResult list = filelist::OpenFileList(*run.dos, area);
  if (!list.file) {
    events.Failed(support::Failure::kList, "Error reading the .DIR file list.", {}, list.cause);
    return;
  }
  const std::string archiveDir = support::NormaliseDir(area.areaDir);
  RunAhead ahead(run, *list.file, archiveDir);
  const auto written = [&](const filelist::FileListRecord& record) {
    events.Described(support::Source::kDiz, support::RemoveSpaces(record.FileName()), record.Description());
  };
  const auto rule = [&](filelist::FileListRecord& record) {
    // Between records nothing is half-done: the count in the header does not change here.
    platform::CheckSignals();
    const int64_t index = recordsRead++;
    events.Checked();
    const std::string description = record.Description();
    if (description != "." && !description.empty()) return false;

    if (description == ".") ahead.Before(index);
    const std::string archivePath = archiveDir + support::RemoveSpaces(record.FileName());
    events.LookupStarted(archivePath);
    const DizResult result = DizDescription(run, archivePath);
    if (result.archive && result.outcome.reason != support::ArchiveReason::kNoFile) ahead.AfterLookup();
    events.LookupEnded(archivePath, result.outcome);
    const std::string& found = result.text;

    // Only a text that came out of a FILE_ID.DIZ counts: an empty result leaves "." as it was,
    // unwritten, and the header's empty description is never replaced.
    if (description != ".") return false;
    if (found.empty() || found == ".") {
      if (result.archive) events.ArchiveNotDescribed(archivePath, result.outcome);
      return false;
    }
    record.SetDescription(found);
    return true;
  };
  // Only an archive's lookup runs an archiver, which may take long.
  const auto mayWait = [&](const filelist::FileListRecord& record) {
    const std::string description = record.Description();
    return (description == "." || description.empty()) &&
           IsArchiveExtension(support::ExtensionOf(support::RemoveSpaces(record.FileName())));
  };
  const bool walked = filelist::WalkInPlace(*list.file, rule, written, mayWait);
  list.file->Close();
  if (!walked)
    events.Failed(support::Failure::kList, "Error reading the .DIR file list.", {}, filelist::ListReplaced());
  if (run.childPassEnded) run.childPassEnded();
  // The lookups placed no file of their own; one put there meanwhile by anything else goes too.
  DeleteIfExists(*run.dos, LookupWorkFiles(run.programDir).front());
  filelist::RewriteHeader(run, area);
  events.PassEnded(support::Source::kDiz);
}

}  // namespace describe
