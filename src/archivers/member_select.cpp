/*
 * Picks the archive entry that stands for a member name and detects stored paths that lead outside
 * the extraction directory. ChooseEntry compares base names without regard to ASCII case, then
 * uses AtRoot to rank the matches; ChosenWhateverFollows reruns it on the front of the list. No
 * state is kept between calls, and '/' and '\' both separate components throughout.
 */
#include "archivers/member_select.h"

namespace archivers {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// "./NAME" is at the root as much as "NAME" is.
bool AtRoot(std::string_view storedPath) {
  while (storedPath.size() > 2 && storedPath[0] == '.' && IsSeparator(storedPath[1])) {
    storedPath.remove_prefix(2);
  }
  return storedPath.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

std::string_view BaseName(std::string_view storedPath) {
  size_t separator = storedPath.find_last_of("/\\");
  return separator == std::string_view::npos ? storedPath : storedPath.substr(separator + 1);
}

bool IsUnsafePath(std::string_view storedPath) {
  if (storedPath.empty()) return false;
  if (IsSeparator(storedPath[0])) return true;
  if (storedPath.size() >= 2 && storedPath[1] == ':') return true;
  size_t start = 0;
  while (start <= storedPath.size()) {
    size_t end = storedPath.find_first_of("/\\", start);
    // The last component has no separator after it, so it ends at the size: "SUB\.." gives ".."
    // from 4 to 6.
    if (end == std::string_view::npos) end = storedPath.size();
    if (storedPath.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<size_t> ChooseEntry(std::span<const ArchiveEntry> entries, std::string_view memberName) {
  std::optional<size_t> inSubdirectory;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& entry = entries[i];
    if (entry.type == EntryType::kDirectory) continue;
    if (!EqualsIgnoringCase(BaseName(entry.storedPath), memberName)) continue;
    if (AtRoot(entry.storedPath)) return i;
    // The scan goes on after this, as a root entry may still follow.
    if (!inSubdirectory) inSubdirectory = i;
  }
  return inSubdirectory;
}

bool ChosenWhateverFollows(std::span<const ArchiveEntry> entries, size_t index, std::string_view memberName) {
  // A root match ends ChooseEntry's scan at once, so later entries cannot displace it; a
  // subdirectory match could still lose.
  return index < entries.size() && AtRoot(entries[index].storedPath) &&
         ChooseEntry(entries.first(index + 1), memberName) == index;
}

}  // namespace archivers
