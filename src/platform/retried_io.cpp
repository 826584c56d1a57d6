#include "platform/retried_io.h"

#include <unistd.h>

namespace platform {

ssize_t ReadRetried(int fd, void* data, std::size_t bytes) {
  return RetryInterrupted([&] { return read(fd, data, bytes); });
}

ssize_t WriteRetried(int fd, const void* data, std::size_t bytes) {
  return RetryInterrupted([&] { return write(fd, data, bytes); });
}

ssize_t PreadRetried(int fd, void* data, std::size_t bytes, off_t offsetBytes) {
  return RetryInterrupted([&] { return pread(fd, data, bytes, offsetBytes); });
}

ssize_t PwriteRetried(int fd, const void* data, std::size_t bytes, off_t offsetBytes) {
  return RetryInterrupted([&] { return pwrite(fd, data, bytes, offsetBytes); });
}

Transfer PreadAll(int fd, void* data, std::size_t bytes, off_t offsetBytes) {
  Transfer done;
  auto* at = static_cast<char*>(data);
  while (done.bytes < bytes) {
    const ssize_t got =
        PreadRetried(fd, at + done.bytes, bytes - done.bytes, offsetBytes + static_cast<off_t>(done.bytes));
    if (got < 0) done.failed = true;
    if (got <= 0) break;
    done.bytes += static_cast<std::size_t>(got);
  }
  return done;
}

Transfer PwriteAll(int fd, const void* data, std::size_t bytes, off_t offsetBytes) {
  Transfer done;
  const auto* at = static_cast<const char*>(data);
  while (done.bytes < bytes) {
    const ssize_t put =
        PwriteRetried(fd, at + done.bytes, bytes - done.bytes, offsetBytes + static_cast<off_t>(done.bytes));
    if (put <= 0) {
      if (put == 0) errno = EIO;
      done.failed = true;
      break;
    }
    done.bytes += static_cast<std::size_t>(put);
  }
  return done;
}

}  // namespace platform
