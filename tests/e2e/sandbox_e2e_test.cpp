// The built front end with a stand-in decoding tool (morvelan_tool_probe, on PATH as "unzip"),
// which inherits the decoder's sandbox as arj, nomarch and unzip do. The archive's member is
// damaged, so libarchive gives up and the tool is started.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "archivers/sandbox.h"
#include "testing/board_builder.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::RunResult;

class SandboxedToolTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string damaged =
        testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", std::string(3000, 'x'))});
    for (std::size_t at = 60; at < 400; at += 5) damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    archive_ = tree_.File("BAD.ZIP", damaged);
    secret_ = tree_.File("secret.txt", "not for tools");
    tree_.Dir("out");
    tree_.Dir("tools");
    fs::create_symlink(MORVELAN_TOOL_PROBE, tree_.Path("tools/unzip"));
  }

  RunResult Extract(const std::string& mode) const {
    return Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE",
                             {archive_, tree_.Path("out") + "/", "FILE_ID.DIZ"},
                             {"PATH=" + tree_.Path("tools") + ":" + std::getenv("PATH"),
                              "MORVELAN_TOOL_PROBE=" + mode, "MORVELAN_TOOL_PROBE_OUTSIDE=" + secret_});
  }

  testing_support::TempTree tree_;
  std::string archive_;
  std::string secret_;
};

TEST_F(SandboxedToolTest, TheToolReadsAndWritesOnlyWhereTheDecoderMay) {
  if (archivers::LandlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
  ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
  struct stat before;
  ASSERT_EQ(stat(secret_.c_str(), &before), 0);
  const RunResult result = Extract("report");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(testing_support::TempTree::Read(tree_.Path("out/FILE_ID.DIZ")),
            "read denied, write denied, metadata denied");
  EXPECT_FALSE(fs::exists(secret_ + ".written"));
  struct stat after;
  ASSERT_EQ(stat(secret_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Started as uid 0 by a decoder that has none, the tool gets no capabilities back.
TEST_F(SandboxedToolTest, TheToolHoldsNoCapabilities) {
  const RunResult result = Extract("capabilities");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string sets = testing_support::TempTree::Read(tree_.Path("out/FILE_ID.DIZ"));
  for (const char* line : {"CapInh 0000000000000000\n", "CapPrm 0000000000000000\n",
                           "CapEff 0000000000000000\n", "CapAmb 0000000000000000\n"})
    EXPECT_NE(sets.find(line), std::string::npos) << sets;
  if (geteuid() != 0) GTEST_SKIP() << "only root's bounding set is emptied";
  EXPECT_NE(sets.find("CapBnd 0000000000000000\n"), std::string::npos) << sets;
}

// A tool that starts another program or makes a socket is ended: its member is not taken.
TEST_F(SandboxedToolTest, AToolThatBreaksARuleLeavesNoMember) {
  for (const char* mode : {"exec", "socket"}) {
    SCOPED_TRACE(mode);
    const RunResult result = Extract(mode);
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... damaged"), std::string::npos) << result.out;
    EXPECT_TRUE(fs::is_empty(tree_.Path("out")));
  }
}

}  // namespace
