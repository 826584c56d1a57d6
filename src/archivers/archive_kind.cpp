#include "archivers/archive_kind.h"

#include <algorithm>
#include <array>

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

}  // namespace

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
