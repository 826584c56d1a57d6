#include "platform/swap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/retried_io.h"

namespace platform {
namespace {

int OpenFresh(const std::string& hostPath) {
  return open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The umask, asked once: nothing in this program changes it after it starts.
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    const mode_t old = umask(077);
    umask(old);
    return old;
  }();
  return mask;
}

}  // namespace

SwapFile::~SwapFile() {
  if (fd_ >= 0) close(fd_);
}

bool SwapFile::Create(const std::string& hostPath) {
  if (fd_ >= 0) return false;
  // O_EXCL with O_NOFOLLOW makes a fresh regular file or fails, a link planted at the name
  // included. A file already there (a stale swap file, or a link) is then taken away, not
  // truncated: truncating would also empty whatever other name a hard link shares it with. A
  // directory or device stays.
  int fd = OpenFresh(hostPath);
  if (fd < 0 && errno == EEXIST) {
    struct stat existing {};
    if (lstat(hostPath.c_str(), &existing) == 0 && (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode)))
      unlink(hostPath.c_str());
    fd = OpenFresh(hostPath);
  }
  if (fd < 0) return false;
  // Whatever the umask: one that takes a bit of 0600 away is mended on the file itself.
  if ((0600 & ~ProcessUmask()) != 0600) fchmod(fd, 0600);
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
