// The test program starts each test as the programs it tests start:
// - a standard descriptor that is closed (CI runs the tests without standard input) is opened on
//   /dev/null before any test runs. Otherwise the next descriptor a test opens (a directory, a
//   socket) takes its number, and a child's standard input set up on /dev/null replaces it.
// - the one screen is as a new process has it (blank, the cursor home, visible and of the normal
//   shape, nothing listening), whatever an earlier test drew or left hidden on it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text_screen.h"

namespace {

class FreshScreen : public ::testing::EmptyTestEventListener {
  // Before the test's fixture is made, so its SetUp draws on a fresh screen too.
  void OnTestStart(const ::testing::TestInfo&) override {
    platform::TextScreen& screen = platform::Screen();
    screen.SetChangeListener({});
    screen.SetCells(platform::TextScreen().Cells());
    screen.SetCursor(platform::Cursor{});
  }
};

const bool kStarted = [] {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshScreen);
  return true;
}();

}  // namespace
