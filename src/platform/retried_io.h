#pragma once
// System calls retried when a signal interrupts them, written once. The run-time notes signals
// with handlers that do not restart calls (runtime.h), so any read, write, open or wait may end
// early with EINTR, and a program that treated that as a failure would take a Ctrl-C for a
// broken disk. Everything else a call says is left to its caller: a short transfer, EAGAIN, the
// end of a file. (close is never retried: on Linux its descriptor is gone even then.)

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace platform {

// Call() again for as long as it fails (a negative result) with EINTR; its last result, errno as
// it left it.
template <class Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// One read(2), write(2), pread(2) or pwrite(2), retried on EINTR: a result as the call's.
ssize_t ReadRetried(int fd, void* data, std::size_t bytes);
ssize_t WriteRetried(int fd, const void* data, std::size_t bytes);
ssize_t PreadRetried(int fd, void* data, std::size_t bytes, off_t offsetBytes);
ssize_t PwriteRetried(int fd, const void* data, std::size_t bytes, off_t offsetBytes);

// A whole positioned transfer: calls until every byte is moved, the end of the file comes (a
// read), or a call fails (errno says why, failed is set). A write that moves no byte counts as
// failed with EIO.
struct Transfer {
  std::size_t bytes = 0;
  bool failed = false;
};
Transfer PreadAll(int fd, void* data, std::size_t bytes, off_t offsetBytes);
Transfer PwriteAll(int fd, const void* data, std::size_t bytes, off_t offsetBytes);

}  // namespace platform
