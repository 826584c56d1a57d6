#include "archivers/rar_headers.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace archivers {
namespace {

constexpr size_t kRar4MarkBytes = 7;
constexpr size_t kRar5MarkBytes = 8;
constexpr uint8_t kRar4Main = 0x73;
constexpr uint8_t kRar4File = 0x74;
constexpr uint8_t kRar4OldSubBlock = 0x77;
constexpr uint8_t kRar4End = 0x7B;
constexpr uint16_t kRar4MainEncryptedHeaders = 0x80;
constexpr uint16_t kRar4MainSolid = 0x08;
constexpr uint16_t kRar4FileEncrypted = 0x04;
constexpr uint16_t kRar4FileComment = 0x08;
constexpr uint16_t kRar4FileContinues = 0x02;
constexpr uint64_t kRar5DataContinues = 0x10;
constexpr uint16_t kRar4FileDirectory = 0xE0;
constexpr uint16_t kRar4FileLarge = 0x100;
constexpr uint16_t kRar4DataFollows = 0x8000;
constexpr uint8_t kHostUnix4 = 3;
constexpr uint64_t kHostUnix5 = 1;
constexpr uint32_t kModeTypeMask = 0xF000;
constexpr uint32_t kModeRegular = 0x8000;
constexpr uint32_t kModeDirectory = 0x4000;
constexpr uint32_t kModeLink = 0xA000;
constexpr uint32_t kDosDirectory = 0x10;
constexpr size_t kMaxRar5HeaderBytes = 2 * 1024 * 1024;
constexpr uint64_t kRar5FileCopy = 5;
constexpr uint64_t kRar5Blake2sp = 0;

uint32_t Crc32(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
}

// The CRC-32 of sizeBytes of the file from offsetBytes, continued from crc; nullopt when the file
// ends first.
std::optional<uint32_t> Crc32Of(const ArchiveFile& file, uint64_t offsetBytes, uint64_t sizeBytes,
                                uint32_t crc) {
  std::vector<uint8_t> block(64 * 1024);
  while (sizeBytes > 0) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(sizeBytes, block.size()));
    if (!file.ReadAt(offsetBytes, std::span(block).first(step))) return std::nullopt;
    crc = static_cast<uint32_t>(crc32(crc, block.data(), static_cast<uInt>(step)));
    offsetBytes += step;
    sizeBytes -= step;
  }
  return crc;
}

EntryType TypeOfUnixMode(uint32_t mode) {
  switch (mode & kModeTypeMask) {
    case 0:
    case kModeRegular:
      return EntryType::kFile;
    case kModeDirectory:
      return EntryType::kDirectory;
    case kModeLink:
      return EntryType::kLink;
    default:
      return EntryType::kOther;
  }
}

// A variable-length number of RAR 5: seven bits a byte, low first, high bit set on all but the last.
bool ReadVint(const std::vector<uint8_t>& data, size_t& at, uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64 && at < data.size(); shift += 7) {
    uint8_t byte = data[at++];
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// What a header's CRC-16 covers depends on the block. The main header's covers only part of it in
// old versions, and is not checked. Up to RAR 2.x a file header with a comment keeps the comment
// after the name, outside the CRC. An old-style sub-block (Unix owner, OS/2 extended attributes,
// NTFS streams, Mac OS file type and creator) has its data inside it as the Unix owner block is
// written, or the header alone as the Mac OS one may be: either passes, since the walk only
// skips the block by its size. Every other header's is whole.
bool Rar4HeaderCrcMatches(const ArchiveFile& file, uint64_t offset, const std::vector<uint8_t>& header,
                          uint64_t dataBytes) {
  const uint8_t type = header[2];
  const uint16_t flags = Le16(header.data() + 3);
  const uint16_t expected = Le16(header.data());
  size_t covered = header.size();
  if (type == kRar4Main) return true;
  if (type == kRar4File && (flags & kRar4FileComment)) {
    const size_t nameAt = (flags & kRar4FileLarge) ? 40 : 32;
    if (header.size() >= nameAt) covered = std::min(header.size(), nameAt + Le16(header.data() + 26));
  }
  const uint32_t crc = Crc32(header.data() + 2, covered - 2);
  if (type == kRar4OldSubBlock) {
    if ((crc & 0xFFFF) == expected) return true;
    std::optional<uint32_t> withData = Crc32Of(file, offset + header.size(), dataBytes, crc);
    return withData && (*withData & 0xFFFF) == expected;
  }
  return (crc & 0xFFFF) == expected;
}

}  // namespace

bool ListRar4(const ArchiveFile& file, uint64_t markAt, std::vector<RarEntry>& entries, bool& solid,
              std::string& error) {
  uint64_t offset = markAt + kRar4MarkBytes;
  std::vector<uint8_t> header;
  while (offset < file.SizeBytes()) {
    uint8_t start[7];
    if (!file.ReadAt(offset, start)) break;  // trailing bytes too short for a block
    uint8_t type = start[2];
    uint16_t flags = Le16(start + 3);
    uint16_t size = Le16(start + 5);
    if (size < 7) {
      error = "a header is damaged";
      return false;
    }
    header.resize(size);
    if (!file.ReadAt(offset, header)) {
      error = "the archive ends early";
      return false;
    }
    if (type == kRar4End) break;
    uint64_t dataBytes = (flags & kRar4DataFollows) && size >= 11 ? Le32(header.data() + 7) : 0;
    if (!Rar4HeaderCrcMatches(file, offset, header, dataBytes)) {
      error = "a header is damaged";
      return false;
    }
    // A sub-block's CRC may leave its data out, so data said to run past the file is caught here.
    if (type == kRar4OldSubBlock && dataBytes > file.SizeBytes() - offset - size) {
      error = "the archive ends early";
      return false;
    }
    if (type == kRar4Main && (flags & kRar4MainEncryptedHeaders)) {
      error = kRarHeadersEncrypted;
      return false;
    }
    if (type == kRar4Main) solid = (flags & kRar4MainSolid) != 0;
    if (type == kRar4File) {
      size_t nameAt = (flags & kRar4FileLarge) ? 40 : 32;
      if (size < nameAt) {
        error = "a header is damaged";
        return false;
      }
      if (flags & kRar4FileLarge) dataBytes |= static_cast<uint64_t>(Le32(header.data() + 32)) << 32;
      size_t nameBytes = std::min<size_t>(Le16(header.data() + 26), size - nameAt);
      RarEntry rar;
      // A Unicode name follows the plain one after a NUL.
      const uint8_t* name = header.data() + nameAt;
      size_t plain = 0;
      while (plain < nameBytes && name[plain] != 0) ++plain;
      rar.entry.storedPath.assign(name, name + plain);
      rar.entry.sizeBytes = Le32(header.data() + 11);
      if (flags & kRar4FileLarge)
        rar.entry.sizeBytes |= static_cast<uint64_t>(Le32(header.data() + 36)) << 32;
      rar.entry.encrypted = (flags & kRar4FileEncrypted) != 0;
      uint32_t attributes = Le32(header.data() + 28);
      if ((flags & kRar4FileDirectory) == kRar4FileDirectory) {
        rar.entry.type = EntryType::kDirectory;
      } else if (header[15] == kHostUnix4) {
        rar.entry.type = TypeOfUnixMode(attributes);
      } else if (attributes & kDosDirectory) {
        rar.entry.type = EntryType::kDirectory;
      }
      rar.version = header[24];
      rar.continues = (flags & kRar4FileContinues) != 0;
      rar.method = header[25];
      rar.crc = Le32(header.data() + 16);
      rar.hasCrc = true;
      rar.stored = rar.method == kRar4Stored;
      rar.dataOffset = offset + size;
      rar.packedBytes = dataBytes;
      entries.push_back(std::move(rar));
    }
    offset += size + dataBytes;
  }
  return true;
}

bool ListRar5(const ArchiveFile& file, uint64_t markAt, std::vector<RarEntry>& entries, std::string& error) {
  uint64_t offset = markAt + kRar5MarkBytes;
  std::vector<uint8_t> header;
  for (;;) {
    uint8_t start[7];
    size_t got = static_cast<size_t>(
        std::min<uint64_t>(sizeof start, file.SizeBytes() - std::min(offset, file.SizeBytes())));
    if (got < 5 || !file.ReadAt(offset, std::span<uint8_t>(start, got))) {
      error = "the archive ends early";
      return false;
    }
    std::vector<uint8_t> sizeField(start + 4, start + got);
    size_t at = 0;
    uint64_t size = 0;
    if (!ReadVint(sizeField, at, size) || size == 0 || size > kMaxRar5HeaderBytes) {
      error = "a header is damaged";
      return false;
    }
    header.resize(at + size);
    if (!file.ReadAt(offset + 4, header) || Crc32(header.data(), header.size()) != Le32(start)) {
      error = "a header is damaged";
      return false;
    }
    uint64_t type = 0, flags = 0, extraBytes = 0, dataBytes = 0;
    bool ok = ReadVint(header, at, type) && ReadVint(header, at, flags);
    if (ok && (flags & 1)) ok = ReadVint(header, at, extraBytes);
    if (ok && (flags & 2)) ok = ReadVint(header, at, dataBytes);
    if (!ok || extraBytes > header.size()) {
      error = "a header is damaged";
      return false;
    }
    if (type == 4) {
      error = kRarHeadersEncrypted;
      return false;
    }
    if (type == 5) return true;
    if (type == 2) {
      uint64_t fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0, nameBytes = 0;
      RarEntry rar;
      rar.continues = (flags & kRar5DataContinues) != 0;
      ok = ReadVint(header, at, fileFlags) && ReadVint(header, at, unpacked) &&
           ReadVint(header, at, attributes);
      if (ok && (fileFlags & 2)) at += 4;
      if (ok && (fileFlags & 4) && at + 4 <= header.size()) {
        rar.crc = Le32(header.data() + at);
        rar.hasCrc = true;
        at += 4;
      }
      ok = ok && ReadVint(header, at, compression) && ReadVint(header, at, host) &&
           ReadVint(header, at, nameBytes) && nameBytes <= header.size() - at;
      if (!ok) {
        error = "a header is damaged";
        return false;
      }
      rar.entry.storedPath.assign(header.begin() + static_cast<std::ptrdiff_t>(at),
                                  header.begin() + static_cast<std::ptrdiff_t>(at + nameBytes));
      rar.entry.sizeBytes = unpacked;
      if (fileFlags & 1) {
        rar.entry.type = EntryType::kDirectory;
      } else if (host == kHostUnix5) {
        rar.entry.type = TypeOfUnixMode(static_cast<uint32_t>(attributes));
      } else if (attributes & kDosDirectory) {
        rar.entry.type = EntryType::kDirectory;
      }
      size_t extra = header.size() - static_cast<size_t>(extraBytes);
      while (extra < header.size()) {
        uint64_t recordBytes = 0, recordType = 0;
        size_t recordStart = extra;
        if (!ReadVint(header, extra, recordBytes)) break;
        size_t next = extra + static_cast<size_t>(recordBytes);
        if (!ReadVint(header, extra, recordType) || next > header.size() || next <= recordStart) break;
        if (recordType == 1) rar.entry.encrypted = true;
        uint64_t hashType = 0;
        size_t hashAt = extra;
        if (recordType == 2 && ReadVint(header, hashAt, hashType) && hashType == kRar5Blake2sp &&
            hashAt + sizeof(Blake2spDigest) <= next) {
          rar.blake2sp.emplace();
          std::copy_n(header.begin() + static_cast<std::ptrdiff_t>(hashAt), rar.blake2sp->size(),
                      rar.blake2sp->begin());
        }
        if (recordType == 5) {
          // A file copy stands for an earlier member's data; every other redirection is a link.
          uint64_t redirection = 0, redirectionFlags = 0, targetBytes = 0;
          size_t at5 = extra;
          if (ReadVint(header, at5, redirection) && redirection == kRar5FileCopy &&
              ReadVint(header, at5, redirectionFlags) && ReadVint(header, at5, targetBytes) &&
              targetBytes <= next - std::min(next, at5) && at5 + targetBytes <= next) {
            rar.copyOf.emplace(header.begin() + static_cast<std::ptrdiff_t>(at5),
                               header.begin() + static_cast<std::ptrdiff_t>(at5 + targetBytes));
          } else {
            rar.entry.type = EntryType::kLink;
          }
        }
        extra = next;
      }
      rar.stored = ((compression >> 7) & 7) == 0;
      rar.dataOffset = offset + 4 + header.size();
      rar.packedBytes = dataBytes;
      entries.push_back(std::move(rar));
    }
    offset += 4 + header.size() + dataBytes;
  }
}

}  // namespace archivers
