/*
 * Turns one record's raw bytes into an AreaRecord by copying each length-prefixed text out through
 * TextField and taking the flags byte whole, which leaves the bit test to the callers.
 */
#include "driver/area_record.h"

#include <algorithm>

namespace driver {
namespace {

constexpr std::size_t kAreaNameOffset = 0;
constexpr std::size_t kAreaNameField = 40;
constexpr std::size_t kListBaseNameOffset = 40;
constexpr std::size_t kListBaseNameField = 9;
constexpr std::size_t kAreaPathOffset = 49;
constexpr std::size_t kAreaPathField = 78;
constexpr std::size_t kAreaFlagsOffset = 127;

std::string TextField(std::span<const uint8_t, kAreaRecordSizeBytes> bytes, std::size_t offset,
                      std::size_t fieldBytes) {
  // The length byte itself takes one byte of the field, so the cap is fieldBytes - 1: a length of
  // 200 in the 40-byte name field gives 39 characters.
  const std::size_t length = std::min<std::size_t>(bytes[offset], fieldBytes - 1);
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1);
  return std::string(first, first + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

AreaRecord AreaRecord::Decode(std::span<const uint8_t, kAreaRecordSizeBytes> bytes) {
  AreaRecord record;
  record.areaName = TextField(bytes, kAreaNameOffset, kAreaNameField);
  record.listBaseName = TextField(bytes, kListBaseNameOffset, kListBaseNameField);
  record.areaPath = TextField(bytes, kAreaPathOffset, kAreaPathField);
  record.areaFlags = bytes[kAreaFlagsOffset];
  return record;
}

}  // namespace driver
