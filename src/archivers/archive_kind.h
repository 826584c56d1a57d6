#pragma once
// The kind of an archive, told by its own signature rather than its name, so that an ARJ archive
// named .ZIP is still read as ARJ. The kinds and their tests are the rows of the table in
// platform/archive_kinds.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/archive_kinds.h"

namespace archivers {

using platform::ArchiveKind;

// Bytes needed at the start of a file to tell every kind apart.
inline constexpr size_t kSignatureBytes = 32;

// Head is the start of the file: kSignatureBytes, or the whole file when it is shorter.
ArchiveKind KindOfSignature(std::span<const uint8_t> head);

// Where an archive lies in its file. A self-extracting archive, or one with other bytes before it,
// starts further in; a ZIP is found from its end, so its offset stays 0.
struct ArchiveLocation {
  ArchiveKind kind = ArchiveKind::kUnknown;
  uint64_t offsetBytes = 0;
};

// How far into a file an archive is looked for after a self-extractor: the DOS modules were a
// few dozen KiB, the Windows ones of RAR up to a few hundred.
inline constexpr size_t kMaxLeadingBytes = 1024 * 1024;
// The end record of a ZIP and the longest comment it may have.
inline constexpr size_t kZipTailBytes = 22 + 65535;

// Head is the start of the file (up to kMaxLeadingBytes), tail its end (up to kZipTailBytes; the
// same bytes as head where they overlap), fileBytes its size. The kind of the first bytes wins, as
// KindOfSignature gives it; then a ZIP's end record that ends the file, its central directory
// where the record says; then the first ARJ, LZH or RAR header in head that is whole and valid
// (the checks of all candidates together read head at most twice over: a crafted head of
// candidates that each claim a long header is not read again for each); then a ZIP's end record
// with other bytes after it.
ArchiveLocation LocateArchive(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                              uint64_t fileBytes);

// LocateArchive on an open file; nullopt when it cannot be read.
std::optional<ArchiveLocation> LocateArchive(int fd);

// The kind's name in the table ("RAR 1.4"); "unknown" for kUnknown.
std::string_view KindName(ArchiveKind kind);

}  // namespace archivers
