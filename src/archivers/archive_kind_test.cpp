#include "archivers/archive_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace archivers {
namespace {

ArchiveKind KindOf(const std::string& head) {
  return KindOfSignature(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
}

TEST(KindOfSignature, EachKindByItsFirstBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    ArchiveKind kind;
  };
  const Case cases[] = {
      {"PK\x03\x04\x14\0\0\0"s, ArchiveKind::kZip},
      {"PK\x05\x06"s + std::string(18, '\0'), ArchiveKind::kZip},  // an empty archive
      {"PK00PK\x03\x04"s, ArchiveKind::kZip},                      // spanning marker of early PKZIP
      {"PK00xxxx"s, ArchiveKind::kUnknown},
      {"Rar!\x1a\x07\x00\xcf\x90\x73"s, ArchiveKind::kRar4},
      {"Rar!\x1a\x07\x01\x00"s, ArchiveKind::kRar5},
      {"RE~^"s, ArchiveKind::kRar14},
      {"\x60\xea\x29\x00"s, ArchiveKind::kArj},
      {"\x60\xea\x00\x00"s, ArchiveKind::kUnknown},  // the end marker alone
      {"\x60\xea\xff\x7f"s, ArchiveKind::kUnknown},  // a header size no ARJ writes
      {"\x25\x8a-lh5-"s + std::string(13, 'x') + "\x01"s, ArchiveKind::kLzh},
      {"\x25\x8a-lz4-"s + std::string(13, 'x') + "\x00"s, ArchiveKind::kLzh},
      {"\x25\x8a-lh5-"s + std::string(13, 'x') + "\x07"s, ArchiveKind::kUnknown},  // no such level
      {"\x1a\x08"
       "FILE_ID.DIZ\0\0"s,
       ArchiveKind::kArc},
      {"\x1a\x02"
       "A\0\0\0\0\0\0\0\0\0\0\0\0"s,
       ArchiveKind::kArc},
      {"\x1a\x08"
       "FILE ID.DIZ\0\0"s,
       ArchiveKind::kUnknown},  // a blank in the name
      {"\x1a\x0c"
       "FILE_ID.DIZ\0\0"s,
       ArchiveKind::kUnknown},  // method 12
      {"\x1a\x08"
       "FILE_ID.DIZXY"s,
       ArchiveKind::kUnknown},  // name without its NUL
      {"MZ\x90\0"s, ArchiveKind::kUnknown},
      {""s, ArchiveKind::kUnknown},
      {"PK"s, ArchiveKind::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOf(c.head), c.kind) << testing::PrintToString(c.head);
}

}  // namespace
}  // namespace archivers
