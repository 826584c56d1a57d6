#pragma once
// The file headers of RAR archives, walked here for what libarchive does not give: the data's
// CRC-32 (libarchive does not check it for stored entries), and a listing of RAR 1.5 to 4 solid
// archives, which libarchive refuses. Only file headers count as entries, as in libarchive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/archive_file.h"
#include "archivers/blake2sp.h"
#include "archivers/member_select.h"

namespace archivers {

struct RarEntry {
  ArchiveEntry entry;
  uint32_t crc = 0;
  bool hasCrc = false;
  std::optional<Blake2spDigest> blake2sp;  // RAR 5: the hash kept instead of, or beside, the CRC
  uint8_t version = 0;       // RAR 1.5 to 4: the version needed, 15 for RAR 1.5
  uint8_t method = 0;        // RAR 1.5 to 4: 30h stored, 31h to 35h compressed
  bool continues = false;    // the data goes on in the next volume, which is not here
  bool stored = false;       // not compressed: the data as stored is the member's
  uint64_t dataOffset = 0;   // where the data stands in the file
  uint64_t packedBytes = 0;  // of data in this file
  // RAR 5: the stored path of the earlier member whose data this entry repeats (a file copy).
  std::optional<std::string> copyOf;
};

inline constexpr uint8_t kRar4Stored = 0x30;

// RAR 1.5 to 4. Block: CRC-16 (the low half of the CRC-32 of the rest of the header), type,
// flags, size (16 bits each but the type), then for a file header (type 74h):
//   7 packed size  11 original size  15 host OS  16 CRC-32  20 time  24 version  25 method
//   26 name size (16)  28 attributes (32)  32 name (after 8 more bytes of sizes when flag 100h)
// Flags: 04h encrypted, 08h a comment after the name (up to RAR 2.x), E0h all set for a
// directory; 8000h: the data size follows the header. Type 77h, an old-style sub-block (its
// sub-type at 11: 100h OS/2 extended attributes, 101h Unix owner, 102h Mac OS type and creator),
// is followed by its data, and skipped.
// Solid is set when the main header marks a solid archive.
// MarkAt is where the marker is, 0 unless a self-extractor comes first.
// The error of an archive whose headers are encrypted (rar -hp): every member, FILE_ID.DIZ too if
// it is there, is encrypted, so it is refused as an encrypted member is, not as damaged.
inline constexpr std::string_view kRarHeadersEncrypted = "the headers are encrypted";

bool ListRar4(const ArchiveFile& file, uint64_t markAt, std::vector<RarEntry>& entries, bool& solid,
              std::string& error);

// RAR 5. Block: CRC-32, size, type, flags (all but the CRC variable-length numbers), extra-area
// and data sizes when the flags say, the type's fields, the extra area. A file header (type 2):
// file flags (01h directory, 02h time, 04h CRC), original size, attributes, [time], [CRC-32],
// compression (its bits 7 to 9 the method, 0 stored), host OS, name size, name; extra records 01h
// (encryption), 02h (hash: type, 0 for BLAKE2sp, and its 32 bytes) and 05h (redirection: type,
// flags, name size, name; type 5, a file copy, names the earlier member whose data it repeats,
// every other type is a link).
bool ListRar5(const ArchiveFile& file, uint64_t markAt, std::vector<RarEntry>& entries, std::string& error);

}  // namespace archivers
