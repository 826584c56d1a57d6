#include "describe/archiver_select.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/dos_services.h"
#include "support/text.h"

namespace describe {
namespace {

// Found when a directory search reports the path and it is neither a directory nor a volume
// label: a directory that happens to be called ARJ.EXE is not a program.
bool IsProgramFile(platform::DosServices& dos, std::string_view path) {
  const auto entries = dos.FindEntries(path, platform::kAttrAll);
  return !entries.empty() &&
         (entries.front().attributes & (platform::kAttrDirectory | platform::kAttrVolume)) == 0;
}

// found: a full DOS path, empty when none was found that runs here; passedOver: files under the
// name that are no program of this host, passed over on the way; looked: what the search looked
// at, each with its stamp from before the look.
using Search = support::RunState::KeptArchiverSearch;

// A program file at path that runs here: found. One that cannot is noted, and the search goes on.
// A stamp no later one equals: a path whose stamp cannot be had is looked at again every time.
platform::FileStamp Unknown() {
  platform::FileStamp stamp;
  stamp.exists = true;
  return stamp;
}

bool Consider(platform::DosServices& dos, const std::string& path, Search& search) {
  // The program's own directory may be the current one, or on PATH, too.
  for (const auto& passed : search.passedOver)
    if (passed.first == path) return false;
  // Taken before the look: a change during it leaves a stamp that differs from the next.
  search.looked.emplace_back(path, dos.StampOf(path).value_or(Unknown()));
  if (!IsProgramFile(dos, path)) return false;
  const std::optional<std::string> hostPath = dos.ToHostPath(path);
  const platform::ProgramVerdict verdict =
      hostPath ? platform::JudgeProgramFile(*hostPath) : platform::ProgramVerdict::kRuns;
  if (verdict != platform::ProgramVerdict::kRuns) {
    search.passedOver.emplace_back(path, verdict);
    return false;
  }
  search.found = path;
  search.foundHostPath = hostPath.value_or(std::string());
  return true;
}

// The current directory first, then each PATH directory in its order, then the program file's
// own directory; the first program file found that runs here, as a full path. Empty PATH entries
// (a trailing ";" is common) are passed over: the current directory has been searched already.
Search SearchProgram(platform::DosServices& dos, std::string_view program, std::string_view programFileDir,
                     const std::string& pathList) {
  Search search;
  if (Consider(dos, support::ExpandPath(dos, std::string(program)), search)) return search;
  std::size_t start = 0;
  while (start < pathList.size()) {
    std::size_t end = pathList.find(';', start);
    if (end == std::string::npos) end = pathList.size();
    std::string dir = pathList.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    if (dir.back() != '\\' && dir.back() != ':') dir += '\\';
    if (Consider(dos, support::ExpandPath(dos, dir + std::string(program)), search)) return search;
  }
  // Where an install puts the front ends beside the program: a nightly job's PATH seldom has it.
  if (!programFileDir.empty())
    Consider(dos, support::ExpandPath(dos, std::string(programFileDir) + std::string(program)), search);
  return search;
}

// The search for program as it was last made in this run, while PATH, the current directory and
// the stamp of every path it looked at are as they were, the one a new search would make: a
// file made, removed or changed under the name anywhere it looked moves a stamp. Otherwise a new
// search, kept when every stamp it took is one that a later change is sure to move.
const Search& KeptSearch(support::RunState& run, std::string_view program) {
  platform::DosServices& dos = *run.dos;
  const std::string pathList = dos.GetEnv("PATH").value_or("");
  const std::string currentDirectory = dos.CurrentDirectory();
  auto kept = run.archiverSearches.find(program);
  if (kept != run.archiverSearches.end() && kept->second.pathList == pathList &&
      kept->second.currentDirectory == currentDirectory) {
    Search& search = kept->second;
    // The program's own stamp is taken with its host path, which the child's start then uses: the
    // path is mapped once in a lookup, in this check, never kept from an earlier one.
    std::string foundHostPath;
    const auto same = [&](const auto& looked) {
      if (search.found.empty() || looked.first != search.found)
        return dos.StampOf(looked.first) == looked.second;
      return dos.StampWithHostPath(looked.first, foundHostPath) == looked.second;
    };
    if (std::all_of(search.looked.begin(), search.looked.end(), same)) {
      search.foundHostPath = std::move(foundHostPath);
      return search;
    }
  }
  Search search = SearchProgram(dos, program, run.programFileDir, pathList);
  search.pathList = pathList;
  search.currentDirectory = currentDirectory;
  const bool keepable = std::all_of(search.looked.begin(), search.looked.end(), [](const auto& looked) {
    return looked.second != Unknown() && (!looked.second.exists || looked.second.settled);
  });
  if (kept == run.archiverSearches.end()) kept = run.archiverSearches.emplace(program, Search()).first;
  kept->second = std::move(search);
  // Looked at afresh every time, but for what the last search left.
  if (!keepable) kept->second.looked.assign(1, {std::string(), Unknown()});
  return kept->second;
}

// Once per archiver in a run: its archives keep their placeholders until a run finds it.
void ReportMissing(support::RunState& run, std::string_view program, std::string_view archivePath) {
  if (!run.missingArchivers.insert(std::string(program)).second) return;
  run.Tell().ArchiverMissing(program, archivePath);
}

// Once per archiver in a run, each file passed over and what was used instead.
void ReportPassedOver(support::RunState& run, std::string_view program, const Search& search) {
  if (search.passedOver.empty() || !run.passedOverArchivers.insert(std::string(program)).second) return;
  std::string chosen;
  if (!search.found.empty()) chosen = run.dos->ToHostPath(search.found).value_or(search.found);
  for (const auto& [path, verdict] : search.passedOver) run.Tell().ArchiverPassedOver(path, verdict, chosen);
}

// The archiver run for the archive's extension, if any.
std::optional<platform::FrontEnd> ArchiverFor(platform::DosServices& dos, std::string_view archivePath) {
  const platform::ArchiveKindRow* row = platform::RowOfExtension(support::PathPart(dos, support::PathPiece::kExtension, archivePath));
  if (row == nullptr) return std::nullopt;
  return platform::FrontEnd{row->frontEnd, row->command};
}

// Never cut: a command line without its member name would extract the whole archive.
std::string CommandLineOf(const platform::FrontEnd& archiver, const support::RunState& run,
                          std::string_view archivePath, std::string_view memberName) {
  std::string commandLine = SwitchText(archiver);
  commandLine += archivePath;
  commandLine += ' ';
  commandLine += run.programDir;
  commandLine += ' ';
  commandLine += memberName;
  return commandLine;
}

}  // namespace

std::string SwitchText(const platform::FrontEnd& archiver) {
  // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary for an overlapping copy.
  std::string text(1, ' ');
  if (archiver.command.empty()) return text;
  text += archiver.command;
  text += ' ';
  return text;
}

std::optional<PlannedExtract> PlanExtract(support::RunState& run, std::string_view archivePath,
                                          std::string_view memberName,
                                          std::map<std::string, std::string, std::less<>>& programs) {
  const std::optional<platform::FrontEnd> archiver = ArchiverFor(*run.dos, archivePath);
  if (!archiver) return std::nullopt;
  auto known = programs.find(archiver->program);
  if (known == programs.end())
    known = programs.emplace(archiver->program, KeptSearch(run, archiver->program).found).first;
  if (known->second.empty()) return std::nullopt;
  return PlannedExtract{known->second, CommandLineOf(*archiver, run, archivePath, memberName)};
}

support::ArchiveOutcome ExtractMember(support::RunState& run, std::string_view archivePath,
                                      std::string_view memberName, std::optional<std::string>* memberBytes,
                                      bool* bytesBack) {
  if (memberBytes != nullptr) memberBytes->reset();
  if (bytesBack != nullptr) *bytesBack = false;
  using support::ArchiveReason;
  platform::DosServices& dos = *run.dos;
  const std::optional<platform::FrontEnd> archiver = ArchiverFor(dos, archivePath);
  if (!archiver) return {ArchiveReason::kArchiverMissing, {}, {}};
  const std::string program(archiver->program);
  // Kept whole, never cut to a DOS length: a cut path could name another program.
  // A copy: the run (run-ahead among it) may search again while this lookup's child runs.
  const Search search = KeptSearch(run, archiver->program);
  ReportPassedOver(run, archiver->program, search);
  if (search.found.empty()) {
    if (!search.passedOver.empty()) return {ArchiveReason::kNotAProgram, {}, program};
    ReportMissing(run, archiver->program, archivePath);
    return {ArchiveReason::kArchiverMissing, {}, program};
  }
  const std::string commandLine = CommandLineOf(*archiver, run, archivePath, memberName);
  assert(run.runChild);
  support::ChildRunResult child = run.runChild(search.found, commandLine, search.foundHostPath);
  if (child.memberBack && memberBytes != nullptr && bytesBack != nullptr) {
    if (child.memberBytes != nullptr) *memberBytes = *child.memberBytes;
    *bytesBack = true;
  }
  support::ArchiveOutcome outcome = support::OutcomeOfChild(child);
  if (outcome.reason == ArchiveReason::kArchiverMissing || outcome.reason == ArchiveReason::kNotAProgram)
    outcome.archiver = program;
  return outcome;
}

}  // namespace describe
