#pragma once
// One file area of the board's area database FBOARDS.DAT: fixed 132-byte records, no header;
// record k (from 0) is area number k. The file is only ever read.
//
//   offset size field         content
//        0   40 AreaName      length byte + up to 39 characters; may hold colour codes
//       40    9 ListBaseName  length byte + up to 8: base name of the area's .DIR list
//       49   78 AreaPath      length byte + up to 77: the area's directory, drive letter first
//      127    1 AreaFlags     bit 0 set: the area is passed over; other bits not read
//      128    4 reserved      not read
//
// Bytes after a text's last character are not part of its value.

#include <cstdint>
#include <span>
#include <string>

namespace driver {

inline constexpr std::size_t kAreaRecordSizeBytes = 132;
inline constexpr uint8_t kAreaPassedOver = 0x01;

struct AreaRecord {
  std::string areaName;
  std::string listBaseName;
  std::string areaPath;
  uint8_t areaFlags = 0;

  // A length byte larger than its field can hold reads as the whole field: the characters
  // never run on into the next field.
  static AreaRecord Decode(std::span<const uint8_t, kAreaRecordSizeBytes> bytes);
};

}  // namespace driver
