// The test program starts as the programs it tests do: a standard descriptor that is closed (CI
// runs the tests without standard input) is opened on /dev/null before any test runs. Otherwise
// the next descriptor a test opens (a directory, a socket) takes its number, and a child's
// standard input set up on /dev/null replaces it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

const bool kStandardDescriptorsOpen = [] {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
  return true;
}();

}  // namespace
