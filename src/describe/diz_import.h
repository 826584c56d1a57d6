#pragma once
// Placeholder descriptions filled from the FILE_ID.DIZ inside each file's archive.

#include <string>
#include <string_view>
#include <vector>

#include "support/area.h"
#include "support/run_state.h"

namespace describe {

// The member that carries an archive's own description, and the working file it is extracted to
// (ProgramDir + kDizMember).
inline constexpr std::string_view kDizMember = "FILE_ID.DIZ";

// A FILE_ID.DIZ's bytes as a one-line description of at most 78 characters: each line end (CR,
// CR LF or LF alone) a space, a tab a space, only the characters 32-59, 63-90 and 95-122 kept
// besides, with runs of spaces collapsed, nothing read
// after a Ctrl-Z, cut at 78 and back to the last space, leading spaces dropped. A non-empty
// result ends in a space; it may be empty.
std::string DizText(std::string_view bytes);

// The working files an archive lookup may leave in ProgramDir for a moment, and deletes again:
// what a dry run must really delete.
std::vector<std::string> LookupWorkFiles(std::string_view programDir);

struct DizResult {
  // The description; "." when there is none. May be empty.
  std::string text;
  // Why there is none: kExtracted when text came out of a FILE_ID.DIZ, kEmptyDiz when it gave
  // nothing, kNoMember for a path of no archive kind (whether the file is there is not asked),
  // kNoFile when an archive's path names no file; the lookup's outcome otherwise.
  support::ArchiveOutcome outcome;
  // False when archivePath names no archive of the six kinds (nothing was looked for).
  bool archive = true;
};

// The description from the FILE_ID.DIZ inside the archive at archivePath, and what came of the
// lookup. The working file is gone again when it returns.
DizResult DizDescription(support::RunState& run, std::string_view archivePath);

// The pass over the area's list: every record whose Description is "." takes the description
// from its archive's FILE_ID.DIZ. Raises DizFoundTotal for each record so filled; each archive's
// record left "." is told with its outcome (ArchiveNotDescribed).
void ImportDizDescriptions(support::RunState& run, const support::Area& area);

}  // namespace describe
