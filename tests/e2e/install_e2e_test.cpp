// What `cmake --install` of this build tree puts under a prefix: the programs a sysop runs, none of
// them holding a test hook or a sanitizer, and the installed morvelan run from there and through a
// link in a board's utility directory.

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/board_builder.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::RunResult;
using testing_support::TempTree;

class InstallE2eTest : public ::testing::Test {
 protected:
  RunResult Install() {
    return Board::RunProgram(MORVELAN_CMAKE_COMMAND, {"--install", MORVELAN_BUILD_TREE, "--prefix", prefix.Root()});
  }
  fs::path Bin() const { return fs::path(prefix.Root()) / "bin"; }

  // A board whose one area, on drive C, has a lost file: MORVELAN_TEST_FREE_SPACE=C=0 makes the
  // program the tests run pass the area over.
  void MakeBoard() {
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "no"});
    board.AddArea({"Files", "FILES", "C:\\FILES"});
    board.WriteFileList("C:\\FILES\\FILES", {});
    board.WriteFile("C:\\FILES\\LOST.TXT", "lost");
  }

  TempTree prefix;
  Board board;
};

std::set<std::string> Entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Strings that only a build with a test hook or a sanitizer holds (the archivers' seams are set
// by the test program alone).
::testing::AssertionResult HoldsNoTestOrSanitizerCode(const fs::path& file) {
  const std::string bytes = TempTree::Read(file.string());
  if (bytes.size() < 4 || bytes.compare(0, 4, "\x7f" "ELF") != 0) return ::testing::AssertionFailure() << file << " is no program";
  for (const char* mark :
       {"MORVELAN_TEST_", "SetArchiverSeams", "__asan_init", "__ubsan_handle", "libasan.so", "libubsan.so"})
    if (bytes.find(mark) != std::string::npos) return ::testing::AssertionFailure() << file << " holds " << mark;
  return ::testing::AssertionSuccess();
}

TEST_F(InstallE2eTest, TheInstalledProgramsAreTheReleaseOnesWithoutTestHooks) {
  const RunResult install = Install();
  if (MORVELAN_SANITIZER_BUILD) {
    // A sanitizer tree refuses, before anything is copied.
    EXPECT_NE(install.exitCode, 0);
    EXPECT_NE((install.out + install.err).find("is a sanitizer build"), std::string::npos) << install.out << install.err;
    EXPECT_TRUE(fs::is_empty(prefix.Root()));
    return;
  }
  ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  EXPECT_EQ(Entries(prefix.Root()), (std::set<std::string>{"bin", "share"}));
  EXPECT_EQ(Entries(Bin()), (std::set<std::string>{"morvelan", "morvelan-archiver", "PKUNZIP.EXE", "ARJ.EXE",
                                                   "LHA.EXE", "RAR.EXE", "PKXARC.COM"}));
  for (const char* name : {"PKUNZIP.EXE", "ARJ.EXE", "LHA.EXE", "RAR.EXE", "PKXARC.COM"})
    EXPECT_EQ(fs::read_symlink(Bin() / name), "morvelan-archiver") << name;
  const fs::path man = fs::path(prefix.Root()) / "share/man/man1";
  EXPECT_TRUE(fs::is_regular_file(man / "morvelan.1"));
  EXPECT_TRUE(fs::is_regular_file(man / "morvelan-archiver.1"));
  for (const char* name : {"PKUNZIP.EXE", "ARJ.EXE", "LHA.EXE", "RAR.EXE", "PKXARC.COM"})
    EXPECT_EQ(fs::read_symlink(man / (std::string(name) + ".1")), "morvelan-archiver.1") << name;
  EXPECT_TRUE(HoldsNoTestOrSanitizerCode(Bin() / "morvelan"));
  EXPECT_TRUE(HoldsNoTestOrSanitizerCode(Bin() / "morvelan-archiver"));

  // The variable that the program the tests run obeys changes nothing for the installed one.
  MakeBoard();
  const std::vector<std::string> noFreeSpace{"MORVELAN_TEST_FREE_SPACE=C=0"};
  const fs::path installedLink = board.HostPath("C:\\BBS\\INST\\morvelan");
  fs::create_directories(installedLink.parent_path());
  fs::create_symlink(Bin() / "morvelan", installedLink);
  fs::copy_file(board.HostPath("C:\\BBS\\UTIL\\MORVELAN.CFG"), board.HostPath("C:\\BBS\\INST\\MORVELAN.CFG"));
  fs::copy_file(board.HostPath("C:\\BBS\\UTIL\\MORVELAN.DRV"), board.HostPath("C:\\BBS\\INST\\MORVELAN.DRV"));
  board.WriteFile("C:\\BBS\\INST\\MORVELAN.EXT", "*.DIR\r\n");
  const RunResult hooked = board.Run({}, noFreeSpace);
  EXPECT_NE(hooked.out.find("No new files were found"), std::string::npos) << hooked.out;
  const RunResult installed = Board::RunProgram(installedLink, {}, noFreeSpace);
  EXPECT_EQ(installed.exitCode, 0);
  EXPECT_NE(installed.out.find("One 1 new file was added."), std::string::npos) << installed.out;
  EXPECT_EQ(installed.err, "");
}

// The screen's message alone, "Z:\...\BIN\MORVELAN.CFG not found.", does not say why a program
// on PATH looks there; a line on standard error does. Through a link on a board there is none.
// (A sanitizer tree is not installed: there the program the tests run stands in, from its own
// directory.)
TEST_F(InstallE2eTest, RunFromItsInstallDirectoryItSaysWhereItLooksForItsFiles) {
  fs::path dir = Board::BinDir();
  std::string name = Board::ProgramUnderTest().filename().string();
  if (!MORVELAN_SANITIZER_BUILD) {
    const RunResult install = Install();
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    dir = Bin();
    name = "morvelan";
  }
  const std::string hint = name + ": Morvelan looks for MORVELAN.CFG, MORVELAN.DRV and MORVELAN.EXT in the " +
                           "directory of the program file, here " + dir.string() + ", where it is installed; " +
                           "run it through a link in the board's utility directory (ln -s " +
                           (dir / name).string() + " UTILITY-DIRECTORY/).\n";

  const RunResult onPath = Board::RunProgram("/bin/sh", {"-c", "cd \"$1\" && exec \"$2\"", "sh", board.Root().string(), name},
                                             {"PATH=" + dir.string() + ":/usr/bin:/bin"});
  // A failure end: exit code 1, and the failure line before the hint.
  EXPECT_EQ(onPath.exitCode, 1);
  EXPECT_NE(onPath.out.find("\\BIN\\MORVELAN.CFG not found."), std::string::npos) << onPath.out;
  const auto failureLineEnd = onPath.err.find("MORVELAN.CFG not found. reason=not-found\n");
  ASSERT_NE(failureLineEnd, std::string::npos) << onPath.err;
  EXPECT_EQ(onPath.err.rfind("morvelan: ", 0), 0u) << onPath.err;
  const std::string failureLine = onPath.err.substr(0, failureLineEnd + 41);
  EXPECT_EQ(onPath.err, failureLine + hint);
  const RunResult byItsPath = Board::RunProgram(dir / name);
  EXPECT_EQ(byItsPath.exitCode, 1);
  EXPECT_EQ(byItsPath.err, failureLine + hint);

  const fs::path link = board.HostPath("C:\\BBS\\INST\\morvelan");
  fs::create_directories(link.parent_path());
  fs::create_symlink(dir / name, link);
  const RunResult throughLink = Board::RunProgram(link);
  EXPECT_EQ(throughLink.exitCode, 1);
  EXPECT_NE(throughLink.out.find("\\INST\\MORVELAN.CFG not found."), std::string::npos) << throughLink.out;
  // The failure line alone: no hint through a link.
  EXPECT_EQ(std::count(throughLink.err.begin(), throughLink.err.end(), '\n'), 1) << throughLink.err;
  EXPECT_NE(throughLink.err.find("\\INST\\MORVELAN.CFG not found. reason=not-found\n"), std::string::npos)
      << throughLink.err;
}

}  // namespace
