#pragma once
// The child runner's swap file on the host: created afresh with mode 0600 (the host's nearest
// thing to hidden and system), the image written from offset 0 in chunks of 32768 bytes, read
// back the same way, and deleted. No fsync: the host keeps the file in its cache.

#include <cstdint>
#include <span>
#include <string>

namespace platform {

class SwapFile {
 public:
  static constexpr size_t kChunkBytes = 32768;

  SwapFile() = default;
  ~SwapFile();  // closes, does not delete
  SwapFile(const SwapFile&) = delete;
  SwapFile& operator=(const SwapFile&) = delete;

  // An existing regular file is truncated. Never writes through a link and never opens anything
  // but a regular file. False when the file cannot be created.
  bool Create(const std::string& hostPath);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& HostPath() const { return hostPath_; }

  // The whole image from offset 0; false on a failed or short write.
  bool Write(std::span<const uint8_t> image);
  // The file made imageBytes long without writing them: its blocks are not taken, so deleting it
  // frees none. False when the length cannot be set.
  bool Reserve(size_t imageBytes);
  // Exactly image.size() bytes from offset 0; false on a failed or short read.
  bool Read(std::span<uint8_t> image);

  // Closed and deleted; failures are ignored.
  void Delete();

 private:
  int fd_ = -1;
  std::string hostPath_;
};

}  // namespace platform
