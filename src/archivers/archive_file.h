#pragma once
// Positioned reads from an archive file, for the readers that walk headers themselves.

#include <cstdint>
#include <span>
#include <string>

namespace archivers {

class ArchiveFile {
 public:
  explicit ArchiveFile(const std::string& hostPath);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  uint64_t SizeBytes() const { return sizeBytes_; }
  // True when all of data was read at offsetBytes.
  bool ReadAt(uint64_t offsetBytes, std::span<uint8_t> data) const;

 private:
  int fd_ = -1;
  uint64_t sizeBytes_ = 0;
};

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace archivers
