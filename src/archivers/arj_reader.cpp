// ARJ (and SDN, which is ARJ): the headers are walked here, each checked against its CRC-32; the
// data is decoded by Debian's arj, asked for the exact stored path. Arj matches names as
// case-sensitive wildcards and takes a leading '-', '@' or '!' as a switch or a list file, so an
// entry whose name it would misread is not handed to it.
//
// Header block: 60h EAh, basic header size (16 bits; 0 ends the archive), the basic header, its
// CRC-32, then extended headers (16-bit size, data, CRC-32) up to one of size 0. The basic header:
//   0 first header size  4 flags  5 method  6 file type (0 binary, 1 text, 2 main header,
//   3 directory, 4 volume label, 5 chapter label, 6 Unix special file: link, device, pipe)
//   12 compressed size (32)  16 original size (32)
//   at the first header size: the stored path, NUL-ended, then the comment.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "archivers/archive_file.h"
#include "archivers/child_tool.h"
#include "archivers/readers.h"

namespace archivers {
namespace {

constexpr size_t kMaxBasicHeaderBytes = 2600;
// The fixed part of a basic header, which every header holds.
constexpr size_t kMinBasicHeaderBytes = 30;
constexpr uint8_t kHeaderId[2] = {0x60, 0xEA};
constexpr uint8_t kFlagGarbled = 0x01;
constexpr uint8_t kTypeComment = 2;
constexpr uint8_t kTypeDirectory = 3;
constexpr uint8_t kMaxMethod = 4;

struct ArjHeader {
  ArchiveEntry entry;
  uint8_t method = 0;
};

enum class Block { kHeader, kEnd, kDamaged };

// Reads the header block at offset; on kHeader, basic holds the basic header and offset has moved
// past the block's extended headers to the data.
Block ReadBlock(const ArchiveFile& file, uint64_t& offset, std::vector<uint8_t>& basic) {
  uint8_t start[4];
  if (!file.ReadAt(offset, start) || start[0] != kHeaderId[0] || start[1] != kHeaderId[1])
    return Block::kDamaged;
  size_t size = Le16(start + 2);
  if (size == 0) return Block::kEnd;
  if (size > kMaxBasicHeaderBytes || size < kMinBasicHeaderBytes) return Block::kDamaged;
  basic.resize(size + 4);
  if (!file.ReadAt(offset + 4, basic)) return Block::kDamaged;
  uint32_t crc = static_cast<uint32_t>(crc32(0, basic.data(), static_cast<uInt>(size)));
  if (crc != Le32(basic.data() + size)) return Block::kDamaged;
  basic.resize(size);
  offset += 4 + size + 4;
  for (;;) {
    uint8_t extSize[2];
    if (!file.ReadAt(offset, extSize)) return Block::kDamaged;
    offset += 2;
    if (Le16(extSize) == 0) break;
    offset += Le16(extSize) + 4u;
  }
  return offset <= file.SizeBytes() ? Block::kHeader : Block::kDamaged;
}

ArjHeader HeaderOf(const std::vector<uint8_t>& basic) {
  ArjHeader header;
  size_t nameStart = basic[0];
  if (nameStart < basic.size()) {
    size_t nameEnd = nameStart;
    while (nameEnd < basic.size() && basic[nameEnd] != 0) ++nameEnd;
    header.entry.storedPath.assign(basic.begin() + static_cast<std::ptrdiff_t>(nameStart),
                                   basic.begin() + static_cast<std::ptrdiff_t>(nameEnd));
  }
  header.method = basic[5];
  header.entry.encrypted = (basic[4] & kFlagGarbled) != 0;
  header.entry.sizeBytes = Le32(basic.data() + 16);
  if (basic[6] == kTypeDirectory) {
    header.entry.type = EntryType::kDirectory;
  } else if (basic[6] > kTypeDirectory) {
    header.entry.type = EntryType::kOther;  // labels, and Unix special files (links, devices)
  }
  return header;
}

bool ArjCanMatch(const std::string& storedPath) {
  if (storedPath.empty() || storedPath[0] == '-' || storedPath[0] == '@' || storedPath[0] == '!')
    return false;
  return storedPath.find_first_of("*?") == std::string::npos;
}

class ArjReader : public ArchiveReader {
 public:
  ArjReader(const std::string& hostPath, uint64_t offsetBytes, WorkDir& work)
      : hostPath_(hostPath), offsetBytes_(offsetBytes), work_(work) {}

  bool List(std::vector<ArchiveEntry>& entries, std::string& error) override {
    return ListHeaders(hostPath_, headers_, entries, error, [&](const ArchiveFile& file, const auto& keep) {
      uint64_t offset = offsetBytes_;
      std::vector<uint8_t> basic;
      if (ReadBlock(file, offset, basic) != Block::kHeader || basic[6] != kTypeComment) {
        error = "the main header is damaged";
        return false;
      }
      for (;;) {
        Block block = ReadBlock(file, offset, basic);
        if (block == Block::kEnd) break;
        if (block == Block::kDamaged) {
          error = "a header is damaged";
          return false;
        }
        ArjHeader header = HeaderOf(basic);
        offset += Le32(basic.data() + 12);
        keep(header);
      }
      return true;
    });
  }

  DataResult ReadData(size_t index, MemberOutput& output) override {
    if (index >= headers_.size()) return {DataStatus::kDamaged, ""};
    const ArjHeader& header = headers_[index];
    if (header.method > kMaxMethod) return Unreadable("ARJ method " + std::to_string(header.method));
    if (!ArjCanMatch(header.entry.storedPath))
      return {DataStatus::kUnsupported, "has a name arj cannot match, so it cannot be read here"};
    if (!LinkArchive(work_.Fd(), hostPath_, "archive.arj")) return {DataStatus::kWriteFailed, ""};
    // e: without stored directories; -p: the whole stored path must match; -n: the first of two
    // equal paths stays; -y: no questions; -i: no progress display.
    return ExtractWithTool({"arj", "e", "-y", "-p", "-n", "-i", "../archive.arj", header.entry.storedPath},
                           work_, "arj", header.entry.sizeBytes, output);
  }

 private:
  std::string hostPath_;
  uint64_t offsetBytes_;  // of the main header: a self-extractor may come first
  WorkDir& work_;
  std::vector<ArjHeader> headers_;
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeArjReader(const ArchiveLocation& location, const std::string& hostPath,
                                             WorkDir& work) {
  return std::make_unique<ArjReader>(hostPath, location.offsetBytes, work);
}

}  // namespace archivers
