#include "archivers/child_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace archivers {
namespace {

namespace fs = std::filesystem;

class ChildToolTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvelan-tool-XXXXXX";
    root_ = mkdtemp(pattern);
    dirFd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  void TearDown() override {
    close(dirFd_);
    fs::remove_all(root_);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
  int dirFd_ = -1;
};

TEST_F(ChildToolTest, TheToolGetsItsLimits) {
  // The processor limit is set on the tool just after it starts, so the tool looks a little while
  // for it to arrive before it writes what it has (a missing limit still fails, after ~2000 looks).
  const ToolRun run =
      RunTool({"sh", "-c",
               "i=0; while [ \"$(ulimit -t)\" != 7 ] && [ $i -lt 2000 ]; do i=$((i+1)); done; "
               "ulimit -t > cpu; ulimit -f > size"},
              dirFd_, 7);
  EXPECT_TRUE(run.started && run.succeeded);
  EXPECT_EQ(Read("cpu"), "7\n");
  EXPECT_EQ(Read("size"), std::to_string(kMaxMemberBytes / 512) + "\n");  // in blocks of 512
}

// The limit is the tool's alone: lowered in this process while the tool starts, it would stop a
// front end that had already used that much processor time itself. A second thread watches the
// process's own limit while tools start.
TEST_F(ChildToolTest, TheProcessorLimitIsNeverThisProcesssOwn) {
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_CPU, &own), 0);
  ASSERT_NE(own.rlim_cur, rlim_t{3});
  std::atomic<bool> done{false};
  std::atomic<bool> lowered{false};
  std::thread watcher([&] {
    while (!done) {
      rlimit now{};
      if (getrlimit(RLIMIT_CPU, &now) == 0 && now.rlim_cur == 3) lowered = true;
    }
  });
  for (int i = 0; i < 50 && !lowered; ++i) EXPECT_TRUE(RunTool({"true"}, dirFd_, 3).succeeded);
  done = true;
  watcher.join();
  EXPECT_FALSE(lowered);
}

}  // namespace
}  // namespace archivers
