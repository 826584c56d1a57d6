#include "archivers/archive_kind.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "archivers/archive_file.h"

namespace archivers {
namespace {

bool StartsWith(std::span<const uint8_t> head, size_t offset, std::string_view text) {
  if (head.size() < offset + text.size()) return false;
  return std::equal(text.begin(), text.end(), head.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

// ZIP: a local header, an empty archive's end record, or a spanning marker before a local header.
bool IsZip(std::span<const uint8_t> head) {
  using namespace std::string_view_literals;
  return StartsWith(head, 0, "PK\x03\x04"sv) || StartsWith(head, 0, "PK\x05\x06"sv) ||
         ((StartsWith(head, 0, "PK\x07\x08"sv) || StartsWith(head, 0, "PK00"sv)) &&
          StartsWith(head, 4, "PK\x03\x04"sv));
}

// ARJ: the header id 60h EAh and a basic header size of at most 2600 bytes (ARJ's own limit).
constexpr uint8_t kArjHeaderId[2] = {0x60, 0xEA};
constexpr unsigned kMaxArjBasicHeaderBytes = 2600;
bool IsArj(std::span<const uint8_t> head) {
  if (head.size() < 4 || head[0] != kArjHeaderId[0] || head[1] != kArjHeaderId[1]) return false;
  const unsigned size = Le16(&head[2]);
  return size > 0 && size <= kMaxArjBasicHeaderBytes;
}

// LZH: every header level keeps the method id ("-lh5-", "-lz4-", "-pm0-") at offset 2 and the
// level (0 to 3) at offset 20.
constexpr size_t kLzhMethodAt = 2;
constexpr size_t kLzhLevelAt = 20;
constexpr uint8_t kMaxLzhLevel = 3;
bool IsLzh(std::span<const uint8_t> head) {
  if (head.size() <= kLzhLevelAt || head[kLzhMethodAt] != '-' || head[kLzhMethodAt + 4] != '-') return false;
  const uint8_t a = head[kLzhMethodAt + 1];
  const uint8_t b = head[kLzhMethodAt + 2];
  const bool family = (a == 'l' && (b == 'h' || b == 'z')) || (a == 'p' && b == 'm');
  return family && head[kLzhLevelAt] <= kMaxLzhLevel;
}

// ARC: marker 1Ah, a method from 1 (stored) to 11 (the last PAK method), then a name of at most
// 12 characters ended by a NUL within its 13-byte field.
constexpr uint8_t kArcMarker = 0x1A;
constexpr uint8_t kArcLastMethod = 11;
constexpr size_t kArcNameAt = 2;
constexpr size_t kArcNameFieldBytes = 13;
bool IsArc(std::span<const uint8_t> head) {
  if (head.size() < kArcNameAt + kArcNameFieldBytes || head[0] != kArcMarker || head[1] < 1 ||
      head[1] > kArcLastMethod)
    return false;
  auto name = head.subspan(kArcNameAt, kArcNameFieldBytes);
  auto end = std::find(name.begin(), name.end(), 0);
  if (end == name.begin() || end == name.end()) return false;
  return std::all_of(name.begin(), end, [](uint8_t c) { return c > ' '; });
}

constexpr std::string_view kRar4Marker("Rar!\x1A\x07\x00", 7);
constexpr std::string_view kRar5Marker("Rar!\x1A\x07\x01\x00", 8);
bool IsRar4(std::span<const uint8_t> head) { return StartsWith(head, 0, kRar4Marker); }
bool IsRar5(std::span<const uint8_t> head) { return StartsWith(head, 0, kRar5Marker); }
// RAR 1.4: its marker alone; nothing here reads past it.
bool IsRar14(std::span<const uint8_t> head) { return StartsWith(head, 0, "RE~^"); }

uint32_t Crc32(std::span<const uint8_t> data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// An end-of-central-directory record, and a central directory header where its size says the
// directory begins: PKSFX leaves the offsets as the ZIP had them or moves them by the stub's
// length, so only the directory's place before the record is sure. AtEnd: the record's comment
// ends the file; else other bytes may follow it, as unzip allows, but the archive is not empty.
bool EndsAsZip(std::span<const uint8_t> tail, bool atEnd) {
  using namespace std::string_view_literals;
  if (tail.size() < 22) return false;
  for (size_t at = tail.size() - 22;; --at) {
    const size_t end = at + 22 + Le16(&tail[at + 20]);
    if (StartsWith(tail, at, "PK\x05\x06"sv) && (atEnd ? end == tail.size() : end <= tail.size())) {
      const uint32_t directoryBytes = Le32(&tail[at + 12]);
      if (atEnd && directoryBytes == 0 && Le16(&tail[at + 10]) == 0) return true;  // an empty ZIP
      if (directoryBytes > 0 && directoryBytes <= at && StartsWith(tail, at - directoryBytes, "PK\x01\x02"sv))
        return true;
    }
    if (at == 0) return false;
  }
}

// The bytes the header checks after a self-extractor may still read: a candidate's check reads
// its whole claimed header, and a crafted file can start a candidate every few bytes, each
// claiming a header up to the end of the head. Once the head has been read over this often, no
// later candidate is checked, so the work stays linear in the bytes read.
class CheckBudget {
 public:
  explicit CheckBudget(size_t bytes) : left_(bytes) {}
  bool Take(size_t bytes) {
    if (bytes > left_) {
      left_ = 0;
      return false;
    }
    left_ -= bytes;
    return true;
  }

 private:
  size_t left_;
};
constexpr size_t kCheckPassesOverHead = 2;

// A RAR 1.5 to 4 marker followed by a main header: its type 73h, and a size that holds it. It reads
// a few bytes at a fixed place, so it takes nothing of the budget.
constexpr size_t kRar4MainTypeAt = 9;
constexpr uint8_t kRar4MainType = 0x73;
constexpr size_t kRar4MainSizeAt = 12;
constexpr unsigned kRar4MainHeaderBytes = 13;
bool IsRar4At(std::span<const uint8_t> head, size_t at, CheckBudget&) {
  return StartsWith(head, at, kRar4Marker) && head.size() >= at + kRar4MainSizeAt + 2 &&
         head[at + kRar4MainTypeAt] == kRar4MainType &&
         Le16(&head[at + kRar4MainSizeAt]) >= kRar4MainHeaderBytes;
}

// A RAR 5 marker followed by a header whose CRC-32 matches: the CRC after the marker, then the
// header's size (a number in 7-bit groups, at most three of them) and the header it counts.
constexpr size_t kRar5CrcAt = 8;
constexpr size_t kRar5SizeAt = 12;
constexpr int kRar5SizeBits = 21;
bool IsRar5At(std::span<const uint8_t> head, size_t at, CheckBudget& budget) {
  if (!StartsWith(head, at, kRar5Marker)) return false;
  size_t sizeAt = at + kRar5SizeAt;
  uint64_t size = 0;
  for (int shift = 0; shift < kRar5SizeBits && sizeAt < head.size(); shift += 7) {
    const uint8_t byte = head[sizeAt++];
    size |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      if (size == 0 || sizeAt + size > head.size() || !budget.Take(sizeAt - at + size)) return false;
      return Crc32(head.subspan(at + kRar5SizeAt, sizeAt - (at + kRar5SizeAt) + size)) ==
             Le32(&head[at + kRar5CrcAt]);
    }
  }
  return false;
}

// An ARJ main header whose CRC-32 matches: its id and size, the basic header (at least its fixed
// part, its file type 2), and the CRC-32 after it.
constexpr size_t kArjBasicHeaderAt = 4;
constexpr size_t kArjMinMainHeaderBytes = 30;
constexpr size_t kArjFileTypeAt = 6;
constexpr uint8_t kArjMainHeaderType = 2;
bool IsArjAt(std::span<const uint8_t> head, size_t at, CheckBudget& budget) {
  if (!IsArj(head.subspan(at))) return false;
  const size_t size = Le16(&head[at + 2]);
  const size_t basic = at + kArjBasicHeaderAt;
  if (size < kArjMinMainHeaderBytes || head.size() < basic + size + 4 ||
      head[basic + kArjFileTypeAt] != kArjMainHeaderType || !budget.Take(size))
    return false;
  return Crc32(head.subspan(basic, size)) == Le32(&head[basic + size]);
}

// An LZH header that holds together: at levels 0 and 1 its checksum matches, at level 2 its
// extended headers end where its size says, at level 3 its word size is 4.
bool IsLzhAt(std::span<const uint8_t> head, size_t at, CheckBudget& budget) {
  if (!IsLzh(head.subspan(at))) return false;
  const uint8_t level = head[at + kLzhLevelAt];
  if (level <= 1) {
    const size_t size = head[at];
    if (size < 22 || head.size() < at + 2 + size || !budget.Take(size)) return false;
    unsigned sum = 0;
    for (size_t i = at + 2; i < at + 2 + size; ++i) sum += head[i];
    return (sum & 0xFF) == head[at + 1];
  }
  if (level == 3) return head.size() >= at + 2 && Le16(&head[at]) == 4;
  const size_t size = Le16(&head[at]);
  if (size < 26 || head.size() < at + size || !budget.Take(size)) return false;
  size_t next = at + 24;
  while (next + 2 <= at + size) {
    const size_t extended = Le16(&head[next]);
    if (extended == 0) return next + 2 == at + size;
    if (extended < 3) return false;
    next += extended;
  }
  return false;
}

// What the front ends test for each kind of the table.
struct KindTests {
  ArchiveKind kind;
  bool (*signature)(std::span<const uint8_t> head);
  bool (*afterStub)(std::span<const uint8_t> head, size_t at, CheckBudget& budget);
};
#define MORVELAN_KIND_TESTS(id, name, extensions, frontEnd, command, tool, need, signature, afterStub, \
                            reader)                                                                    \
  KindTests{ArchiveKind::k##id, signature, afterStub},
constexpr std::array kKindTests{MORVELAN_ARCHIVE_KINDS(MORVELAN_KIND_TESTS)};
#undef MORVELAN_KIND_TESTS

}  // namespace

ArchiveLocation LocateArchive(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                              uint64_t fileBytes) {
  const ArchiveKind atStart = KindOfSignature(head.first(std::min(head.size(), kSignatureBytes)));
  if (atStart != ArchiveKind::kUnknown) return {atStart, 0};
  const bool wholeTail = tail.size() == std::min<uint64_t>(fileBytes, kZipTailBytes);
  if (wholeTail && EndsAsZip(tail, true)) return {ArchiveKind::kZip, 0};
  CheckBudget budget(kCheckPassesOverHead * head.size());
  for (size_t at = 1; at < head.size(); ++at) {
    for (const KindTests& tests : kKindTests)
      if (tests.afterStub != nullptr && tests.afterStub(head, at, budget)) return {tests.kind, at};
  }
  // Last, as a ZIP stored near the end of another archive looks the same.
  if (wholeTail && EndsAsZip(tail, false)) return {ArchiveKind::kZip, 0};
  return {};
}

std::optional<ArchiveLocation> LocateArchive(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  const uint64_t fileBytes = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  auto readAt = [fd](uint64_t offset, std::vector<uint8_t>& data) {
    size_t got = 0;
    while (got < data.size()) {
      ssize_t n = pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    return true;
  };
  // Nearly every archive starts with its signature: the rest is read only for those that do not.
  std::vector<uint8_t> head(kSignatureBytes);
  if (!readAt(0, head)) return std::nullopt;
  const ArchiveKind atStart = KindOfSignature(head);
  if (atStart != ArchiveKind::kUnknown || fileBytes <= head.size()) return ArchiveLocation{atStart, 0};
  head.resize(static_cast<size_t>(std::min<uint64_t>(fileBytes, kMaxLeadingBytes)));
  std::vector<uint8_t> tail(static_cast<size_t>(std::min<uint64_t>(fileBytes, kZipTailBytes)));
  if (!readAt(0, head) || !readAt(fileBytes - tail.size(), tail)) return std::nullopt;
  return LocateArchive(head, tail, fileBytes);
}

ArchiveKind KindOfSignature(std::span<const uint8_t> head) {
  for (const KindTests& tests : kKindTests)
    if (tests.signature(head)) return tests.kind;
  return ArchiveKind::kUnknown;
}

std::string_view KindName(ArchiveKind kind) {
  const platform::ArchiveKindRow* row = platform::RowOfKind(kind);
  return row != nullptr ? row->name : "unknown";
}

}  // namespace archivers
