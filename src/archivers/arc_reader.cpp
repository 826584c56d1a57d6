// ARC (and PAK): the headers are walked here; the data is decoded by Debian's nomarch. Nomarch
// matches names as wildcards and extracts every match, so it is given a copy of the one entry,
// renamed, as an archive of its own.
//
// Entry header: 1Ah, method (0 ends the archive), name (13 bytes, NUL-ended), compressed size
// (32), date (16), time (16), CRC-16 (16), original size (32; absent for method 1, whose header is
// 25 bytes long). The compressed data follows. Methods from 20 up are archive information and
// subdirectories of later ARC versions, not files.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "archivers/archive_file.h"
#include "archivers/child_tool.h"
#include "archivers/readers.h"

namespace archivers {
namespace {

constexpr uint8_t kMarker = 0x1A;
constexpr uint8_t kOldStored = 1;
constexpr uint8_t kMaxMethod = 11;
// PAK's own methods, which nomarch does not know.
constexpr uint8_t kPakCrushed = 10;
constexpr uint8_t kPakDistilled = 11;
constexpr size_t kHeaderBytes = 29;
constexpr size_t kOldHeaderBytes = 25;
constexpr size_t kNameBytes = 13;
// Compressed bytes to copy for an entry longer than kMaxMemberBytes: every ARC method gives well
// over kMaxMemberBytes from this much, so the copy need not hold the whole entry.
constexpr uint64_t kMaxCopyBytes = 1024 * 1024;

struct ArcHeader {
  ArchiveEntry entry;
  uint8_t method = 0;
  uint64_t headerOffset = 0;
  size_t headerBytes = 0;
  uint64_t compressedBytes = 0;
};

class ArcReader : public ArchiveReader {
 public:
  ArcReader(const std::string& hostPath, WorkDir& work) : hostPath_(hostPath), work_(work) {}

  bool List(std::vector<ArchiveEntry>& entries, std::string& error) override {
    return ListHeaders(hostPath_, headers_, entries, error, [&](const ArchiveFile& file, const auto& keep) {
      uint64_t offset = 0;
      for (;;) {
        uint8_t start[2];
        // Some writers end without the end marker.
        if (offset == file.SizeBytes() && offset > 0) break;
        if (!file.ReadAt(offset, start) || start[0] != kMarker) {
          error = "a header is damaged";
          return false;
        }
        if (start[1] == 0) break;
        ArcHeader header;
        header.method = start[1];
        header.headerOffset = offset;
        header.headerBytes = header.method == kOldStored ? kOldHeaderBytes : kHeaderBytes;
        uint8_t raw[kHeaderBytes];
        if (!file.ReadAt(offset, std::span<uint8_t>(raw, header.headerBytes))) {
          error = "a header is damaged";
          return false;
        }
        const uint8_t* name = raw + 2;
        header.entry.storedPath.assign(name, std::find(name, name + kNameBytes, 0));
        header.compressedBytes = Le32(raw + 15);
        header.entry.sizeBytes = header.method == kOldStored ? header.compressedBytes : Le32(raw + 25);
        if (header.method > kMaxMethod) header.entry.type = EntryType::kOther;
        offset += header.headerBytes + header.compressedBytes;
        if (offset > file.SizeBytes()) {
          error = "the archive ends early";
          return false;
        }
        keep(header);
      }
      return true;
    });
  }

  DataResult ReadData(size_t index, MemberOutput& output) override {
    if (index >= headers_.size()) return {DataStatus::kDamaged, ""};
    const ArcHeader& header = headers_[index];
    if (header.method == kPakCrushed) return Unreadable("PAK crushing");
    if (header.method == kPakDistilled) return Unreadable("PAK distilling");
    if (!WriteSingleEntryCopy(header)) return {DataStatus::kWriteFailed, ""};
    return ExtractWithTool({"nomarch", "../entry.arc"}, work_, "arc", header.entry.sizeBytes, output);
  }

 private:
  // The entry's header (named "MEMBER", so nomarch writes no name from the archive), its data and
  // the end marker, as entry.arc in the private directory.
  bool WriteSingleEntryCopy(const ArcHeader& header) {
    ArchiveFile file(hostPath_);
    uint64_t dataBytes = header.compressedBytes;
    if (header.entry.sizeBytes > kMaxMemberBytes) dataBytes = std::min(dataBytes, kMaxCopyBytes);
    std::vector<uint8_t> copy(header.headerBytes + dataBytes);
    if (!file.ReadAt(header.headerOffset, copy)) return false;
    std::fill(copy.begin() + 2, copy.begin() + 2 + kNameBytes, 0);
    std::copy_n("MEMBER", 6, copy.begin() + 2);
    copy.push_back(kMarker);
    copy.push_back(0);
    unlinkat(work_.Fd(), "entry.arc", 0);
    int fd = openat(work_.Fd(), "entry.arc", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, copy.data(), copy.size()) == static_cast<ssize_t>(copy.size());
    return close(fd) == 0 && ok;
  }

  std::string hostPath_;
  WorkDir& work_;
  std::vector<ArcHeader> headers_;
};

}  // namespace

std::unique_ptr<ArchiveReader> MakeArcReader(const ArchiveLocation&, const std::string& hostPath,
                                             WorkDir& work) {
  return std::make_unique<ArcReader>(hostPath, work);
}

}  // namespace archivers
