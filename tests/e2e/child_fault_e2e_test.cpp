// The built morvelan with an archiver that misbehaves, or a swap file that something else harms
// while the archiver runs. The run goes on (or, where the program's own image is lost, ends with
// 254), and afterwards the lists are sound, nothing is left in the program's directory and the
// terminal is put right.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/board_builder.h"
#include "testing/board_checks.h"
#include "testing/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::DirName;
using testing_support::ParseFileList;
using testing_support::PtyScreen;

constexpr char kList[] = "C:\\FILES\\NEW\\NEW.DIR";

// One area with two lost archives (the first one's archiver run is the one that goes wrong) and a
// listing that describes both. The stand-in archiver is written by each test.
class ChildFaultTest : public ::testing::Test {
 protected:
  ChildFaultTest() {
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
    board.AddArea({"New uploads", "NEW", "C:\\FILES\\NEW"});
    board.WriteFileList("C:\\FILES\\NEW\\NEW", testing_support::OldRecords());
    board.WriteFile("C:\\FILES\\NEW\\BAD.ZIP", "PK");
    board.WriteFile("C:\\FILES\\NEW\\GOOD.ZIP", "PK");
    board.WriteFile("C:\\FILES\\NEW\\FILES.BBS",
                    "BAD.ZIP      From the listing\r\nGOOD.ZIP     From the listing\r\n");
  }

  // body runs for BAD.ZIP; GOOD.ZIP gets a FILE_ID.DIZ as usual.
  void Archiver(const std::string& body) {
    testing_support::WriteScript(util / "PKUNZIP.EXE", "case \"$1\" in *BAD.ZIP)\n" + body +
                                                           "\n;;\n*) printf 'Made by the archiver\\r\\n' > "
                                                           "FILE_ID.DIZ ;;\nesac");
  }

  PtyScreen Run(std::function<void(pid_t, int, std::string_view)> whileRunning = {}) {
    before = board.ReadFile(kList);
    utilBefore = testing_support::EntriesOf(util);
    return testing_support::RunBoardOnPty(board, {}, std::move(whileRunning));
  }

  // The run went on past the bad archive: its record took the listing's description, the good
  // one its FILE_ID.DIZ.
  void ExpectRunWentOn(const PtyScreen& screen) {
    EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
    testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
    const auto entries = ParseFileList(board.ReadFile(kList));
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3].fileName, DirName("BAD.ZIP"));
    EXPECT_EQ(entries[3].description, "From the listing");
    EXPECT_EQ(entries[5].fileName, DirName("GOOD.ZIP"));
    EXPECT_EQ(entries[5].description, "Made by the archiver ");
    EXPECT_NE(testing_support::RowWith(screen, "One 1 new FILE_ID.DIZ description was added."), 0);
  }

  Board board;
  const fs::path util = board.HostPath(Board::kUtilDir);
  const fs::path pidFile = board.Root() / "archiver.pid";
  std::string before;
  std::set<std::string> utilBefore;
};

TEST_F(ChildFaultTest, AnArchiverThatCrashes) {
  for (const char* crash : {"kill -SEGV $$", "kill -ABRT $$", "kill -KILL $$"}) {
    SCOPED_TRACE(crash);
    Archiver(crash);
    ExpectRunWentOn(Run());
    board.WriteFileList("C:\\FILES\\NEW\\NEW", testing_support::OldRecords());
  }
}

TEST_F(ChildFaultTest, AnArchiverThatNeverEndsUntilItIsKilled) {
  Archiver("echo $$ > '" + pidFile.string() + "'\nexec sleep 600");
  bool killed = false;
  const auto start = std::chrono::steady_clock::now();
  const PtyScreen screen = Run([&](pid_t, int, auto) {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    if (!killed && in >> pid && pid > 0) killed = kill(pid, SIGKILL) == 0;
  });
  ASSERT_TRUE(killed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ExpectRunWentOn(screen);
}

TEST_F(ChildFaultTest, AnArchiverThatLeavesAProcessBehind) {
  // It ends, but what it started holds on to its terminal and would run on for ever.
  Archiver("sleep 600 &\necho $! > '" + pidFile.string() + "'");
  const PtyScreen screen = Run();
  ExpectRunWentOn(screen);
  std::ifstream in(pidFile);
  pid_t left = 0;
  ASSERT_TRUE(in >> left);
  EXPECT_TRUE(testing_support::ProcessGoneWithin(left, std::chrono::seconds(10)));
  if (!testing_support::ProcessGone(left)) kill(left, SIGKILL);
}

TEST_F(ChildFaultTest, AnArchiverThatPrintsMegabytes) {
  // Random bytes hold every control character and escape sequence there is; a few that would
  // retitle, recolour or clear the user's terminal are added on purpose.
  Archiver(
      "printf '\\033]0;TAKEN OVER\\007\\033[31;1mRED\\033[2J\\033[?1049h'\n"
      "head -c 6000000 /dev/urandom\nprintf '\\033]0;TAKEN OVER\\007'");
  const PtyScreen screen = Run();
  ExpectRunWentOn(screen);
  // Morvelan writes only its own sequences: SGR colours, cursor places, the cursor's look.
  const std::string& out = screen.Output();
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find("\x1b[31;1m"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
}

TEST_F(ChildFaultTest, TheSwapFileDeletedWhileTheArchiverRuns) {
  // The program holds its swap file open, so the image comes back all the same.
  Archiver("rm -f 'MORVELAN.$$$'");
  ExpectRunWentOn(Run());
}

TEST_F(ChildFaultTest, TheSwapFileTruncatedWhileTheArchiverRuns) {
  // The image cannot be read back: the program's own screen is lost and the run ends at once.
  Archiver("printf 'Made by the archiver\\r\\n' > FILE_ID.DIZ\n: > 'MORVELAN.$$$'");
  const PtyScreen screen = Run();
  EXPECT_EQ(screen.ExitCode(), 254) << screen.Output();
  testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
}

}  // namespace

TEST_F(ChildFaultTest, TheSwapFileOverwrittenWhileTheArchiverRuns) {
  // The image comes back whole but as someone else's bytes: a screen of them, and a cursor far
  // outside it.
  Archiver(
      "head -c 4005 /dev/zero | tr '\\0' '\\377' > 'MORVELAN.$$$.new' && cat 'MORVELAN.$$$.new' > "
      "'MORVELAN.$$$'; rm -f 'MORVELAN.$$$.new'");
  const PtyScreen screen = Run();
  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
}

TEST_F(ChildFaultTest, AnArchiverThatLeavesATerabyteFileIdDiz) {
  // Sparse: it costs the archiver nothing, and the program must not try to hold it.
  Archiver("printf 'A giant of a description\\r\\n' > FILE_ID.DIZ\ntruncate -s 1T FILE_ID.DIZ");
  const PtyScreen screen = Run();
  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
  const auto entries = ParseFileList(board.ReadFile(kList));
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[3].description, "A giant of a description ");
}

// The real front end, stopped while the tool it runs for a damaged ZIP (unzip, here a stand-in
// that takes its time) works in the front end's private directory inside the program's.
TEST_F(ChildFaultTest, ARunStoppedWhileAFrontEndWorksLeavesNothingBehind) {
  fs::remove(util / "PKUNZIP.EXE");
  // The stand-in tool runs in the decoder's sandbox, in a private directory no path reaches: it is
  // found by its process.
  const fs::path tools = board.Root() / "slow-tools";
  fs::create_directories(tools);
  fs::create_symlink(MORVELAN_TOOL_PROBE, tools / "unzip");
  const auto toolStarted = [&](pid_t program) {
    return !testing_support::ProcessesOfProgramBelow(MORVELAN_TOOL_PROBE, program).empty();
  };
  std::string damaged = testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", std::string(3000, 'x'))});
  for (std::size_t at = 60; at < 400; at += 5) damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
  board.WriteFile("C:\\FILES\\NEW\\BAD.ZIP", damaged);
  before = board.ReadFile(kList);
  utilBefore = testing_support::EntriesOf(util);
  const std::string path = "PATH=" + tools.string() + ":" + Board::BinDir().string() + ":" + std::getenv("PATH");
  bool sent = false;
  const PtyScreen screen =
      testing_support::RunBoardOnPty(board, {path, "MORVELAN_TOOL_PROBE=slow"}, [&](pid_t pid, int, auto) {
        if (!sent && toolStarted(pid)) sent = kill(pid, SIGTERM) == 0;
      });
  ASSERT_TRUE(sent);
  EXPECT_EQ(screen.ExitCode(), 128 + SIGTERM) << screen.Output();
  testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
}
