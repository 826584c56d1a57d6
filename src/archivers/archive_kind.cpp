#include "archivers/archive_kind.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "archivers/archive_file.h"
#include "platform/retried_io.h"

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

// ARJ: the header id 60h EAh and a basic header size of at most 2600 bytes.
bool IsArj(std::span<const uint8_t> head) {
  if (head.size() < 4 || head[0] != 0x60 || head[1] != 0xEA) return false;
  unsigned size = head[2] | (head[3] << 8);
  return size > 0 && size <= 2600;
}

// LZH: every header level keeps the method id ("-lh5-", "-lz4-", "-pm0-") at offset 2 and the
// level (0 to 3) at offset 20.
bool IsLzh(std::span<const uint8_t> head) {
  if (head.size() < 21 || head[2] != '-' || head[6] != '-') return false;
  bool family = (head[3] == 'l' && (head[4] == 'h' || head[4] == 'z')) || (head[3] == 'p' && head[4] == 'm');
  return family && head[20] <= 3;
}

// ARC: marker 1Ah, a method from 1 (stored) to 11 (the last PAK method), then a name of at most
// 12 characters ended by a NUL within its 13-byte field.
bool IsArc(std::span<const uint8_t> head) {
  if (head.size() < 15 || head[0] != 0x1A || head[1] < 1 || head[1] > 11) return false;
  auto name = head.subspan(2, 13);
  auto end = std::find(name.begin(), name.end(), 0);
  if (end == name.begin() || end == name.end()) return false;
  return std::all_of(name.begin(), end, [](uint8_t c) { return c > ' '; });
}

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

// A RAR 1.5 to 4 marker followed by a main header.
bool IsRar4At(std::span<const uint8_t> head, size_t at) {
  using namespace std::string_view_literals;
  return StartsWith(head, at, "Rar!\x1A\x07\x00"sv) && head.size() >= at + 14 && head[at + 9] == 0x73 &&
         Le16(&head[at + 12]) >= 13;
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

// A RAR 5 marker followed by a header whose CRC-32 matches.
bool IsRar5At(std::span<const uint8_t> head, size_t at, CheckBudget& budget) {
  using namespace std::string_view_literals;
  if (!StartsWith(head, at, "Rar!\x1A\x07\x01\x00"sv)) return false;
  size_t sizeAt = at + 12;
  uint64_t size = 0;
  for (int shift = 0; shift < 21 && sizeAt < head.size(); shift += 7) {
    const uint8_t byte = head[sizeAt++];
    size |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      if (size == 0 || sizeAt + size > head.size() || !budget.Take(sizeAt - at + size)) return false;
      return Crc32(head.subspan(at + 12, sizeAt - (at + 12) + size)) == Le32(&head[at + 8]);
    }
  }
  return false;
}

// An ARJ main header whose CRC-32 matches.
bool IsArjAt(std::span<const uint8_t> head, size_t at, CheckBudget& budget) {
  if (!IsArj(head.subspan(at)) || head.size() < at + 4) return false;
  const size_t size = Le16(&head[at + 2]);
  if (size < 30 || head.size() < at + 4 + size + 4 || head[at + 4 + 6] != 2 || !budget.Take(size))
    return false;
  return Crc32(head.subspan(at + 4, size)) == Le32(&head[at + 4 + size]);
}

// An LZH header that holds together: at levels 0 and 1 its checksum matches, at level 2 its
// extended headers end where its size says, at level 3 its word size is 4.
bool IsLzhAt(std::span<const uint8_t> head, size_t at, CheckBudget& budget) {
  if (!IsLzh(head.subspan(at))) return false;
  const uint8_t level = head[at + 20];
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

}  // namespace

ArchiveLocation LocateArchive(std::span<const uint8_t> head, std::span<const uint8_t> tail,
                              uint64_t fileBytes) {
  const ArchiveKind atStart = KindOfSignature(head.first(std::min(head.size(), kSignatureBytes)));
  if (atStart != ArchiveKind::kUnknown) return {atStart, 0};
  const bool wholeTail = tail.size() == std::min<uint64_t>(fileBytes, kZipTailBytes);
  if (wholeTail && EndsAsZip(tail, true)) return {ArchiveKind::kZip, 0};
  CheckBudget budget(kCheckPassesOverHead * head.size());
  for (size_t at = 1; at < head.size(); ++at) {
    if (IsRar4At(head, at)) return {ArchiveKind::kRar4, at};
    if (IsRar5At(head, at, budget)) return {ArchiveKind::kRar5, at};
    if (IsArjAt(head, at, budget)) return {ArchiveKind::kArj, at};
    if (IsLzhAt(head, at, budget)) return {ArchiveKind::kLzh, at};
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
    const platform::Transfer got =
        platform::PreadAll(fd, data.data(), data.size(), static_cast<off_t>(offset));
    data.resize(got.bytes);
    return !got.failed;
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
  using namespace std::string_view_literals;
  if (IsZip(head)) return ArchiveKind::kZip;
  if (StartsWith(head, 0, "Rar!\x1A\x07\x00"sv)) return ArchiveKind::kRar4;
  if (StartsWith(head, 0, "Rar!\x1A\x07\x01\x00"sv)) return ArchiveKind::kRar5;
  if (StartsWith(head, 0, "RE~^"sv)) return ArchiveKind::kRar14;
  if (IsArj(head)) return ArchiveKind::kArj;
  if (IsLzh(head)) return ArchiveKind::kLzh;
  if (IsArc(head)) return ArchiveKind::kArc;
  return ArchiveKind::kUnknown;
}

std::string_view KindName(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kZip:
      return "ZIP";
    case ArchiveKind::kArj:
      return "ARJ";
    case ArchiveKind::kLzh:
      return "LZH";
    case ArchiveKind::kRar4:
      return "RAR 4";
    case ArchiveKind::kRar5:
      return "RAR 5";
    case ArchiveKind::kRar14:
      return "RAR 1.4";
    case ArchiveKind::kArc:
      return "ARC";
    case ArchiveKind::kUnknown:
      break;
  }
  return "unknown";
}

}  // namespace archivers
