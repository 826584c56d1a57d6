#pragma once
// The entries of an archive as every reader lists them, and the choice of the entry that stands
// for a member name.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace archivers {

enum class EntryType { kFile, kDirectory, kLink, kOther };

struct ArchiveEntry {
  std::string storedPath;  // as the archive stores it, '/' or '\' between components
  EntryType type = EntryType::kFile;
  bool encrypted = false;
  uint64_t sizeBytes = 0;  // uncompressed size as the header gives it
};

// The part after the last '/' or '\'.
std::string_view BaseName(std::string_view storedPath);

// True for a path that names something outside the directory it is extracted to: absolute
// ('/' or '\' first), with a drive ("C:"), or with a ".." component.
bool IsUnsafePath(std::string_view storedPath);

// The entry for memberName: one whose base name equals it in any case (ASCII letters), at the
// archive's root before one in a subdirectory, and the first in archive order among equals.
// Directories never stand for a member. Nullopt when there is none.
std::optional<size_t> ChooseEntry(std::span<const ArchiveEntry> entries, std::string_view memberName);

// Whether ChooseEntry picks the entry at index for memberName whatever entries follow it, from
// the entries up to it: the first at the root that stands for the name.
bool ChosenWhateverFollows(std::span<const ArchiveEntry> entries, size_t index, std::string_view memberName);

}  // namespace archivers
