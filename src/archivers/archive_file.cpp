#include "archivers/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archivers/sandbox.h"
#include "platform/retried_io.h"

namespace archivers {

ArchiveFile::ArchiveFile(const std::string& hostPath) {
  // A FIFO put at the name is not waited on; only a regular file is taken.
  fd_ = OpenArchive(hostPath);
  struct stat st;
  if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    sizeBytes_ = static_cast<uint64_t>(st.st_size);
  } else if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) close(fd_);
}

bool ArchiveFile::ReadAt(uint64_t offsetBytes, std::span<uint8_t> data) const {
  if (fd_ < 0 || offsetBytes > sizeBytes_ || data.size() > sizeBytes_ - offsetBytes) return false;
  return platform::PreadAll(fd_, data.data(), data.size(), static_cast<off_t>(offsetBytes)).bytes ==
         data.size();
}

}  // namespace archivers
