#include "platform/stderr_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace platform {
namespace {

// Whatever a board's file holds reaches the reader as text: no control byte, no raw code page
// 437 byte.
TEST(StderrLineTest, OneLineOfPlainText) {
  EXPECT_EQ(StderrLineText("C:\\BBS\\ not found."), "morvelan: C:\\BBS\\ not found.\n");
  EXPECT_EQ(StderrLineText("a\x1b[2Jb\r\nc\x7f"), "morvelan: a\\x1B[2Jb\\x0D\\x0Ac\\x7F\n");
  EXPECT_EQ(StderrLineText("\xC4\x81"), "morvelan: \xE2\x94\x80\xC3\xBC\n");
}

// A pipe of 64 KiB the test holds both ends of.
class Pipe {
 public:
  static constexpr int kCapacityBytes = 64 * 1024;
  Pipe() {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    EXPECT_EQ(fcntl(fds_[1], F_SETPIPE_SZ, kCapacityBytes), kCapacityBytes);
  }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int WriteEnd() const { return fds_[1]; }
  std::string ReadAll() const {
    int queued = 0;
    ioctl(fds_[0], FIONREAD, &queued);
    std::string text(static_cast<std::size_t>(queued), '\0');
    if (queued > 0) {
      EXPECT_EQ(read(fds_[0], text.data(), text.size()), queued);
    }
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A reader that has not read for a while costs the run nothing: the lines wait, in order, and
// go once the reader has made room, or at the end.
TEST(WaitingLinesTest, LinesWaitForAReaderThatIsBehindWithoutHoldingUpTheRun) {
  Pipe pipe;
  WaitingLines lines(pipe.WriteEnd());
  lines.Add("first\n");
  EXPECT_EQ(pipe.ReadAll(), "first\n") << "a reader keeping up gets each line at once";

  const std::string unread(Pipe::kCapacityBytes - 1024, 'x');
  ASSERT_EQ(write(pipe.WriteEnd(), unread.data(), unread.size()), static_cast<ssize_t>(unread.size()));
  lines.Add("second\n");  // would block: kept
  lines.Add("third\n");
  EXPECT_EQ(pipe.ReadAll(), unread);
  lines.Add("fourth\n");
  EXPECT_EQ(pipe.ReadAll(), "second\nthird\nfourth\n");

  ASSERT_EQ(write(pipe.WriteEnd(), unread.data(), unread.size()), static_cast<ssize_t>(unread.size()));
  lines.Add("fifth\n");
  EXPECT_EQ(pipe.ReadAll(), unread);
  lines.Flush();
  EXPECT_EQ(pipe.ReadAll(), "fifth\n");
}

TEST(WaitingLinesTest, AReaderThatNeverReadsCostsBoundedMemory) {
  Pipe pipe;
  const std::string unread(Pipe::kCapacityBytes - 1024, 'x');
  ASSERT_EQ(write(pipe.WriteEnd(), unread.data(), unread.size()), static_cast<ssize_t>(unread.size()));
  WaitingLines lines(pipe.WriteEnd());
  const std::string line(999, 'l');
  const std::size_t kept = WaitingLines::kHeldBytesMax / (line.size() + 1);
  for (std::size_t i = 0; i < kept + 10; ++i) lines.Add(line + "\n");
  EXPECT_EQ(pipe.ReadAll(), unread);
  // The flush waits for a reader: this one reads as it goes.
  std::string got;
  std::thread reader([&] {
    while (got.size() < kept * (line.size() + 1)) got += pipe.ReadAll();
  });
  lines.Flush();
  reader.join();
  got += pipe.ReadAll();
  EXPECT_EQ(got.size(), kept * (line.size() + 1)) << "whole lines up to the bound, then none";
}

}  // namespace
}  // namespace platform
