#include "platform/swap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/retried_io.h"

namespace platform {

SwapFile::~SwapFile() {
  if (fd_ >= 0) close(fd_);
}

bool SwapFile::Create(const std::string& hostPath) {
  if (fd_ >= 0) return false;
  // A file already at the name (a stale swap file, or a link planted there) is taken away, not
  // truncated: truncating would also empty whatever other name a hard link shares it with.
  // O_EXCL with O_NOFOLLOW then makes a fresh file or fails; a directory or device stays.
  struct stat existing {};
  if (lstat(hostPath.c_str(), &existing) == 0 && (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode)))
    unlink(hostPath.c_str());
  const int fd = open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return false;
  }
  fchmod(fd, 0600);  // whatever the umask
  fd_ = fd;
  hostPath_ = hostPath;
  return true;
}

bool SwapFile::Write(std::span<const uint8_t> image) {
  if (fd_ < 0) return false;
  for (size_t offset = 0; offset < image.size();) {
    const size_t chunk = std::min(kChunkBytes, image.size() - offset);
    const ssize_t n = PwriteRetried(fd_, image.data() + offset, chunk, static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(chunk)) return false;
    offset += chunk;
  }
  return true;
}

bool SwapFile::Reserve(size_t imageBytes) {
  return fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(imageBytes)) == 0;
}

bool SwapFile::Read(std::span<uint8_t> image) {
  if (fd_ < 0) return false;
  for (size_t offset = 0; offset < image.size();) {
    const size_t chunk = std::min(kChunkBytes, image.size() - offset);
    const ssize_t n = PreadRetried(fd_, image.data() + offset, chunk, static_cast<off_t>(offset));
    if (n != static_cast<ssize_t>(chunk)) return false;
    offset += chunk;
  }
  return true;
}

void SwapFile::Delete() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(hostPath_.c_str());
  hostPath_.clear();
}

}  // namespace platform
