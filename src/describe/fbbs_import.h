#pragma once
// Placeholder descriptions filled from the area's FILES.BBS listing.
//
// A listing line holds a file name anywhere in columns 1 to 12 (spaces do not count), column 13
// is never looked at, and the description runs from column 14 to the end of the line. Only the
// first 92 characters of a line count.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_services.h"
#include "support/area.h"
#include "support/run_state.h"

namespace describe {

inline constexpr std::size_t kFbbsLineLength = 92;

// The usable lines of one listing, in file order, for one pass. Every usable line is held: a cap
// on the table would lose the later descriptions for good once KillFbbs deletes the listing.
struct FbbsLines {
  bool read = false;  // the listing was opened and read
  std::vector<std::string> lines;
  // Name key to the first line that has it: a lookup gives what a first-match walk of the table
  // gives, without the walk.
  std::unordered_map<std::string, std::size_t> firstLineOfKey;
};

// The name key of a listing line: its first 12 characters with a full stop appended when they
// hold none, so "README" matches the record "README  .   ".
std::string FbbsLineKey(std::string_view line);

// Drops a line that begins with a space, is shorter than 15 characters, or has a full stop in
// column 14; keeps every other line.
FbbsLines ParseFbbsLines(std::string_view bytes);
// The listing read the DOS way; empty (read false) when it cannot be opened.
FbbsLines LoadFbbsLines(platform::DosServices& dos, std::string_view listingPath);

// The description for a record's FileName: the first matching line from column 14, leading
// spaces removed; "." when nothing matches, nothing is left, or the name is empty. Never empty.
std::string LookupFbbsDescription(const FbbsLines& table, std::string_view fileName);

void ImportFbbsDescriptions(support::RunState& run, const support::Area& area);

// Deletes the file when PathExists finds it; a failure to delete is ignored.
void DeleteIfExists(platform::DosServices& dos, std::string_view path);

}  // namespace describe
