#include "platform/retried_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/temp_tree.h"

namespace platform {
namespace {

std::atomic<int> interruptions{0};
void NoteInterruption(int) { ++interruptions; }

// The system call the thread waits in ("0" for read on x86-64), or "running".
std::string WaitingIn(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string number;
  in >> number;
  return number;
}

// A handler without SA_RESTART, as the run-time installs its own: the read it lands in ends with
// EINTR, and the retried read goes on waiting for the data rather than failing.
TEST(RetriedIoTest, AReadASignalInterruptsIsTakenUpAgain) {
  struct sigaction action {};
  struct sigaction former {};
  action.sa_handler = NoteInterruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &former), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::atomic<pid_t> reader{0};
  ssize_t got = 0;
  char byte = 0;
  std::thread thread([&] {
    reader = static_cast<pid_t>(syscall(SYS_gettid));
    got = ReadRetried(fds[0], &byte, 1);
  });
  const std::string inRead = std::to_string(SYS_read);
  while (reader == 0 || WaitingIn(reader) != inRead) std::this_thread::yield();
  pthread_kill(thread.native_handle(), SIGUSR1);
  while (interruptions == 0) std::this_thread::yield();
  // Back in read after the handler: the interruption was not taken for the end.
  while (WaitingIn(reader) != inRead) std::this_thread::yield();
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  thread.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(byte, 'x');
  close(fds[0]);
  close(fds[1]);
  sigaction(SIGUSR1, &former, nullptr);
}

TEST(RetriedIoTest, WholeTransfersStopAtTheEndOrAtAFailure) {
  testing_support::TempTree tree;
  const std::string path = tree.File("data", "0123456789");
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char buffer[16] = {};
  const Transfer whole = PreadAll(fd, buffer, 4, 3);
  EXPECT_FALSE(whole.failed);
  EXPECT_EQ(std::string(buffer, whole.bytes), "3456");
  const Transfer atEnd = PreadAll(fd, buffer, sizeof buffer, 8);
  EXPECT_FALSE(atEnd.failed);
  EXPECT_EQ(std::string(buffer, atEnd.bytes), "89");
  EXPECT_FALSE(PwriteAll(fd, "ab", 2, 12).failed);
  EXPECT_EQ(testing_support::TempTree::Read(path), std::string("0123456789\0\0ab", 14));
  close(fd);
  const Transfer closed = PreadAll(fd, buffer, 1, 0);
  EXPECT_TRUE(closed.failed);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(PwriteAll(fd, "a", 1, 0).failed);
}

}  // namespace
}  // namespace platform
