#pragma once
// ZIP archives made in memory for the end-to-end tests, with whatever members a test wants,
// hostile ones included: names with "..", absolute names, names with escape sequences, links,
// directories, and members far larger than the archive (deflated runs of one text).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct ZipMember {
  std::string name;  // stored as these bytes
  std::string bytes;
  // Non-empty: the member is a symbolic link to this target instead of a file.
  std::string linkTarget;
  bool directory = false;
  // Greater than bytes.size(): bytes repeated (and cut) to this many bytes.
  uint64_t sizeBytes = 0;
  bool stored = false;  // no compression
};

inline ZipMember File(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), {}, false, 0, false};
}
inline ZipMember StoredFile(std::string name, std::string bytes) {
  return {std::move(name), std::move(bytes), {}, false, 0, true};
}
inline ZipMember Link(std::string name, std::string target) {
  return {std::move(name), {}, std::move(target), false, 0, false};
}
inline ZipMember Directory(std::string name) { return {std::move(name), {}, {}, true, 0, false}; }
// text repeated to sizeBytes.
inline ZipMember Huge(std::string name, std::string text, uint64_t sizeBytes) {
  return {std::move(name), std::move(text), {}, false, sizeBytes, false};
}

std::string ZipBytes(const std::vector<ZipMember>& members);

// The CRC-32 that ZIP, ARJ and RAR headers carry, for archives the tests build byte by byte.
uint32_t Crc32Of(std::string_view bytes);

}  // namespace testing_support
