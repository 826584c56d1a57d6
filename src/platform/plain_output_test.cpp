#include "platform/plain_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <string>
#include <vector>

namespace platform {
namespace {

// A pipe the test holds both ends of.
class Pipe {
 public:
  explicit Pipe(int capacityBytes = 0) {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    if (capacityBytes > 0) {
      EXPECT_EQ(fcntl(fds_[1], F_SETPIPE_SZ, capacityBytes), capacityBytes);
    }
  }
  ~Pipe() {
    CloseReader();
    close(fds_[1]);
  }
  int WriteEnd() const { return fds_[1]; }
  void CloseReader() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }
  // Everything written so far; the writer stays open.
  std::string ReadAll() const {
    std::string text;
    int queued = 0;
    ioctl(fds_[0], FIONREAD, &queued);
    text.resize(static_cast<std::size_t>(queued));
    if (queued > 0) {
      EXPECT_EQ(read(fds_[0], text.data(), text.size()), queued);
    }
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

// The default action for SIGPIPE while a test runs, so a write that raised it would end the test
// program.
class DefaultSigpipe {
 public:
  DefaultSigpipe() { former_ = std::signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { std::signal(SIGPIPE, former_); }

 private:
  void (*former_)(int) = nullptr;
};

TEST(PlainOutput, PassesOnWhatAChildSaidLineByLineAsTheWindowShowsItsCharacters) {
  struct Case {
    std::string said;
    std::string passedOn;
  };
  for (const Case& c : std::vector<Case>{
           {"Extracting FILE_ID.DIZ ... OK\r\n", "Extracting FILE_ID.DIZ ... OK\n"},
           {"one\r\ntwo\r\n", "one\ntwo\n"},
           {"a\tb\a\r\n", "a\tb\n"},                // a tab kept, the bell left out
           {"\x1b[31mred\r\n", "\u2190[31mred\n"},  // no escape sequence gets through
           {std::string("\x01\xb0\xdb\x00\r\n", 6), "\u263A\u2591\u2588 \n"},  // code page 437
           {"unfinished", "unfinished\n"},                                     // ended by the child's end
           {"", ""},
           {std::string(2000, 'x') + "\r\n", std::string(PlainOutput::kLineBytesMax, 'x') + "\n"},
       }) {
    SCOPED_TRACE(c.said);
    Pipe pipe;
    PlainOutput out(pipe.WriteEnd());
    // In pieces, as the child's terminal gives them.
    for (std::size_t at = 0; at < c.said.size(); at += 3) out.PassOn(std::string_view(c.said).substr(at, 3));
    out.EndOfChild();
    EXPECT_EQ(pipe.ReadAll(), c.passedOn);
    EXPECT_EQ(out.Failure(), 0);
  }
}

TEST(PlainOutput, PassesOnInTheCharsetOfThePlainScreen) {
  const std::string said = std::string("\x1b[0m \xC9\xCD \x82t\xE9\x9B\r\n");
  struct Case {
    Charset charset;
    std::string passedOn;
  };
  for (const Case& c : {Case{Charset::kAscii, "<[0m +- etOc\n"}, Case{Charset::kCp437,
                                                                      "<[0m \xC9\xCD \x82t\xE9"
                                                                      "c\n"}}) {
    Pipe pipe;
    PlainOutput out(pipe.WriteEnd());
    out.SetCharset(c.charset);
    out.PassOn(said);
    EXPECT_EQ(pipe.ReadAll(), c.passedOn);
  }
}

// A reader that takes nothing: lines are dropped rather than waited for, and the pipe keeps room
// for the final screen, which then goes in without waiting either.
TEST(PlainOutput, AFullPipeDropsLinesAndKeepsRoomForTheFinalScreen) {
  constexpr int kCapacityBytes = 16 * 1024;
  Pipe pipe(kCapacityBytes);
  PlainOutput out(pipe.WriteEnd());
  const std::string line = "Extracting FILE_ID.DIZ ... OK";
  for (int i = 0; i < 1000; ++i) out.PassOn(line + "\r\n");
  EXPECT_EQ(out.Failure(), 0);

  // A writer of its own that never waits: the largest final screen goes in whole.
  const int nonBlocking =
      open(("/proc/self/fd/" + std::to_string(pipe.WriteEnd())).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(nonBlocking, 0);
  const std::string finalScreen(25 * (80 * 3 + 1), 's');
  EXPECT_EQ(write(nonBlocking, finalScreen.data(), finalScreen.size()),
            static_cast<ssize_t>(finalScreen.size()));
  close(nonBlocking);

  const std::string got = pipe.ReadAll();
  ASSERT_TRUE(got.ends_with(finalScreen));
  const std::string lines = got.substr(0, got.size() - finalScreen.size());
  EXPECT_GT(lines.size(), 0u);
  EXPECT_LE(lines.size(), static_cast<std::size_t>(kCapacityBytes - PlainOutput::kFinalScreenRoomBytes));
  EXPECT_EQ(lines.size() % (line.size() + 1), 0u) << "whole lines only";
}

// Each line of one call is judged as if it went alone: one without room is dropped, a shorter one
// after it still goes.
TEST(PlainOutput, EachLineOfOneCallGoesOnlyWhereThePipeHasRoomForIt) {
  constexpr int kCapacityBytes = 16 * 1024;
  Pipe pipe(kCapacityBytes);
  const std::string earlier(3000, 'e');
  ASSERT_EQ(write(pipe.WriteEnd(), earlier.data(), earlier.size()), static_cast<ssize_t>(earlier.size()));
  // Room for 16384 - 3000 - 12288 = 1096 bytes.
  const std::string fits(599, 'a');
  const std::string tooLong(799, 'b');
  const std::string short_(99, 'c');
  PlainOutput out(pipe.WriteEnd());
  out.PassOn(fits + "\r\n" + tooLong + "\r\n" + short_ + "\r\n");
  EXPECT_EQ(pipe.ReadAll(), earlier + fits + "\n" + short_ + "\n");
  EXPECT_EQ(out.Failure(), 0);
}

// Many lines of one call go in few writes, each of whole lines and no larger than a pipe takes
// whole: a datagram socket keeps each write apart.
TEST(PlainOutput, TheLinesOfOneCallGoInFewWritesOfWholeLines) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  PlainOutput out(fds[1]);
  std::string said;
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    const std::string line(999, static_cast<char>('0' + i));
    said += line + "\r\n";
    expected += line + "\n";
  }
  out.PassOn("Morvelan PKUNZIP.EXE\r\nExtracting FILE_ID.DIZ ... OK\r\n");
  out.PassOn(said);
  EXPECT_EQ(out.Failure(), 0);
  std::vector<std::string> writes;
  char buffer[8192];
  for (ssize_t got; (got = recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    writes.emplace_back(buffer, got);
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0], "Morvelan PKUNZIP.EXE\nExtracting FILE_ID.DIZ ... OK\n");
  std::string joined;
  for (std::size_t i = 1; i < writes.size(); ++i) {
    EXPECT_LE(writes[i].size(), static_cast<std::size_t>(PIPE_BUF));
    EXPECT_TRUE(writes[i].ends_with('\n'));
    joined += writes[i];
  }
  EXPECT_EQ(joined, expected);
  close(fds[0]);
  close(fds[1]);
}

int handledSigpipes = 0;
extern "C" void CountSigpipe(int) { ++handledSigpipes; }

// A reader that goes away while the run still passes lines on: an EPIPE noted, whether SIGPIPE
// is ignored, left to its default action (which would end the test program) or handled.
TEST(PlainOutput, AReaderGoneMidRunIsAnEpipeWhateverSigpipesDisposition) {
  for (void (*disposition)(int) : {SIG_DFL, SIG_IGN, CountSigpipe}) {
    SCOPED_TRACE(disposition == SIG_DFL ? "default" : disposition == SIG_IGN ? "ignored" : "handled");
    const auto former = std::signal(SIGPIPE, disposition);
    handledSigpipes = 0;
    Pipe pipe;
    PlainOutput out(pipe.WriteEnd());
    out.PassOn("Extracting FILE_ID.DIZ ... OK\r\n");
    EXPECT_EQ(pipe.ReadAll(), "Extracting FILE_ID.DIZ ... OK\n");
    pipe.CloseReader();
    out.PassOn("Extracting FILE_ID.DIZ ... OK\r\nand more\r\n");
    out.Write("Morvelan run complete\n");
    EXPECT_EQ(out.Failure(), EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    EXPECT_EQ(handledSigpipes, 0);
    std::signal(SIGPIPE, former);
  }
}

TEST(PlainOutput, AFailedWriteIsDroppedAndNotedNeverFatal) {
  const DefaultSigpipe sigpipe;
  struct Case {
    const char* what;
    int error;
    const char* note;
  };
  for (const Case& c : std::vector<Case>{
           {"a reader gone", EPIPE, "morvelan: standard output could not be written: Broken pipe\n"},
           {"/dev/full", ENOSPC, "morvelan: standard output could not be written: No space left on device\n"},
       }) {
    SCOPED_TRACE(c.what);
    Pipe pipe;
    int fd = pipe.WriteEnd();
    if (c.error == EPIPE) {
      pipe.CloseReader();
    } else {
      fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
    }
    PlainOutput out(fd);
    EXPECT_EQ(out.FailureNote("morvelan"), "");
    out.PassOn("Extracting FILE_ID.DIZ ... OK\r\n");
    EXPECT_EQ(out.Failure(), c.error);
    out.Write("Morvelan run complete\n");
    EXPECT_EQ(out.Failure(), c.error);
    EXPECT_EQ(out.FailureNote("morvelan"), c.note);
    if (fd != pipe.WriteEnd()) close(fd);
  }
}

TEST(PlainOutput, AFileTakesEveryLineAndTheScreen) {
  char path[] = "/tmp/morvelan-plain-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  PlainOutput out(fd);
  for (int i = 0; i < 2000; ++i) out.PassOn("Extracting FILE_ID.DIZ ... OK\r\n");
  out.Write("Morvelan run complete\n");
  EXPECT_EQ(out.Failure(), 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 2000 * 30 + 22);
  close(fd);
  unlink(path);
}

}  // namespace
}  // namespace platform
