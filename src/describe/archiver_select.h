#pragma once
// The archiver for an archive, chosen by extension and found on the PATH, run as a child. The
// extensions, programs and switches are the table of archive kinds (platform/archive_kinds.h):
//
//   extension  program      switch text
//   .ARC       PKXARC.COM   " "
//   .ARJ       ARJ.EXE      " e "
//   .SDN       ARJ.EXE      " e "
//   .LZH       LHA.EXE      " e "
//   .RAR       RAR.EXE      " x "
//   .ZIP       PKUNZIP.EXE  " "
//
// The command line is switch text + archive path + " " + ProgramDir + " " + member name: the
// archiver is told to put the one member into ProgramDir, nothing else.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive_kinds.h"
#include "support/run_state.h"

namespace describe {

// The switch text for an archiver: its command between blanks, or one blank for none.
std::string SwitchText(const platform::FrontEnd& archiver);

// The archive lookup: runs the archiver that applies to archivePath to put memberName into
// ProgramDir, and says what came of it. The table row is picked by the upper-case extension of
// the expanded path; its program is looked for in the current directory, then along PATH, then in
// run.programFileDir (the program's own directory, links resolved) unless that is empty. A file
// under the name that is no program of this host (a DOS program, one without execute permission)
// is passed over and the search goes on; each is told once per name in the run, with the program
// used instead. The search is kept for the run (RunState::archiverSearches) while PATH, the current
// directory and the stamp of every path it looked at stay as they were, so each archive's lookup
// answers as a new search would without making one; where the services give no stamp it is
// made for every archive. The program's host path is taken with its stamp in that check (or in the
// search) and handed to the child's start, so it is mapped once in a lookup. No row, no run
// (kArchiverMissing without a name). The archive path reaches the archiver exactly as given. An
// archiver found nowhere is told once per name in the run (a line on standard error when the
// screen is not live). Whatever the outcome says, the caller looks for the member's file: a
// sysop's own program says no more than its exit status.
// Where memberBytes is given and the front end was served, the member's bytes come back there
// (nullopt: none placed) and no file is placed; memberBytes is left nullopt and *bytesBack false
// otherwise.
support::ArchiveOutcome ExtractMember(support::RunState& run, std::string_view archivePath,
                                      std::string_view memberName,
                                      std::optional<std::string>* memberBytes = nullptr,
                                      bool* bytesBack = nullptr);

// The archiver found for archivePath now, or empty: for run-ahead, which may guess; nothing is
// told. ExtractMember in its turn looks again.
struct PlannedExtract {
  std::string program;  // a full DOS path
  std::string commandLine;
};
// Programs keeps what was found for each archiver name, so that a pass searches once for each.
std::optional<PlannedExtract> PlanExtract(support::RunState& run, std::string_view archivePath,
                                          std::string_view memberName,
                                          std::map<std::string, std::string, std::less<>>& programs);

}  // namespace describe
