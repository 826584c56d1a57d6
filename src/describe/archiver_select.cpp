#include "describe/archiver_select.h"

#include <cassert>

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

// The current directory first, then each PATH directory in its order, then the program file's
// own directory; the first program file found, as a full path. Empty PATH entries (a trailing
// ";" is common) are passed over: the current directory has been searched already.
std::string SearchProgram(platform::DosServices& dos, std::string_view program,
                          std::string_view programFileDir) {
  const std::string here = support::ExpandPath(dos, std::string(program));
  if (IsProgramFile(dos, here)) return here;
  const std::string pathList = dos.GetEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start < pathList.size()) {
    std::size_t end = pathList.find(';', start);
    if (end == std::string::npos) end = pathList.size();
    std::string dir = pathList.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    if (dir.back() != '\\' && dir.back() != ':') dir += '\\';
    const std::string candidate = support::ExpandPath(dos, dir + std::string(program));
    if (IsProgramFile(dos, candidate)) return candidate;
  }
  // Where an install puts the front ends beside the program: a nightly job's PATH seldom has it.
  if (!programFileDir.empty()) {
    const std::string candidate =
        support::ExpandPath(dos, std::string(programFileDir) + std::string(program));
    if (IsProgramFile(dos, candidate)) return candidate;
  }
  return {};
}

// Once per archiver in a run: its archives keep their placeholders until a run finds it.
void ReportMissing(support::RunState& run, std::string_view program, std::string_view archivePath) {
  if (!run.missingArchivers.insert(std::string(program)).second) return;
  run.Tell().ArchiverMissing(program, archivePath);
}

const ArchiverRow* RowFor(platform::DosServices& dos, std::string_view archivePath) {
  const std::string extension = support::PathPart(dos, 3, archivePath);
  for (const auto& row : kArchiverTable)
    if (row.extension == extension) return &row;
  return nullptr;
}

}  // namespace

void ExtractMember(support::RunState& run, std::string_view archivePath, std::string_view memberName) {
  platform::DosServices& dos = *run.dos;
  const ArchiverRow* row = RowFor(dos, archivePath);
  if (row == nullptr) return;
  // Kept whole, never cut to a DOS length: a cut path could name another program.
  const std::string archiverPath = SearchProgram(dos, row->program, run.programFileDir);
  if (archiverPath.empty()) {
    ReportMissing(run, row->program, archivePath);
    return;
  }
  // Never cut: a command line without its member name would extract the whole archive.
  std::string commandLine(row->switchText);
  commandLine += archivePath;
  commandLine += ' ';
  commandLine += run.programDir;
  commandLine += ' ';
  commandLine += memberName;
  assert(run.runChild);
  run.runChild(archiverPath, commandLine);
}

}  // namespace describe
