#include "childrun/child_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "childrun/swapped_run.h"
#include "platform/runtime.h"
#include "platform/text_screen.h"
#include "testing/fake_dos.h"

namespace childrun {
namespace {

namespace fs = std::filesystem;
using platform::Cell;
using platform::Screen;

// Drive C: is a temporary directory; C:\UTIL\ is the program's directory and C:\BIN\PROBE.EXE the
// test child. Drive D: has no mount.
class BoardDos : public testing_support::FakeDos {
 public:
  explicit BoardDos(fs::path root) : root_(std::move(root)) { freeSpace[3] = 1 << 30; }
  std::optional<std::string> ToHostPath(std::string_view dosPath) override {
    if (dosPath.size() < 3 || (dosPath.substr(0, 3) != "C:\\" && dosPath.substr(0, 3) != "c:\\"))
      return std::nullopt;
    std::string host = root_.string() + "/";
    for (char c : dosPath.substr(3)) host += c == '\\' ? '/' : c;
    return host;
  }
  std::vector<std::string> ChildEnvironment(const std::vector<std::string>&,
                                            const std::vector<platform::HostPathPair>& = {}) override {
    return {"MORVELAN_DRV=/srv/MORVELAN.DRV"};
  }

 private:
  fs::path root_;
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ChildRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvelan-childrun-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "UTIL");
    fs::create_directories(root_ / "BIN");
    fs::create_symlink(MORVELAN_CHILD_PROBE, root_ / "BIN" / "PROBE.EXE");
    dos_ = std::make_unique<BoardDos>(root_);
    run_.dos = dos_.get();
    run_.programDir = "C:\\UTIL\\";
    ChildRunner::Settings settings;
    settings.host = {[this](std::string_view bytes) { passedOn_ += bytes; },
                     [this] { passedOn_ += "<end>"; }};
    runner_ = std::make_unique<ChildRunner>(run_, std::move(settings));
    Screen().SetCells(Pattern());
    Screen().SetCursor({.col = 17, .row = 6, .startLine = 12, .endLine = 13, .visible = false});
  }
  void TearDown() override {
    runner_->End();
    fs::remove_all(root_);
  }

  // A screen no run would leave by accident: every cell different.
  static std::array<Cell, platform::TextScreen::kCells> Pattern() {
    std::array<Cell, platform::TextScreen::kCells> cells;
    for (size_t i = 0; i < cells.size(); ++i)
      cells[i] = Cell{static_cast<uint8_t>('A' + i % 26), static_cast<uint8_t>(1 + i % 200)};
    return cells;
  }

  SwappedRun& Swapped() { return runner_->Swapped(); }
  fs::path SwapPath() const { return root_ / "UTIL" / kSwapFileName; }
  std::string ReportArg() const { return " report=" + (root_ / "report").string(); }
  std::string Report() const { return ReadText(root_ / "report"); }
  bool ChildRan() const { return fs::exists(root_ / "report"); }

  // The probe's own run, cut short of the screen restore, so the window's content can be seen.
  uint16_t RunProbeSwapped(const std::string& commandLine,
                           const std::string& program = "C:\\BIN\\PROBE.EXE") {
    const std::vector<uint8_t> before = EncodeScreenImage(Screen());
    std::vector<uint8_t> image = before;
    EXPECT_TRUE(Swapped().Prepare(*dos_, kScreenImageBytes, run_.programDir + kSwapFileName));
    Screen().ClearScreen();
    const uint16_t result = Swapped().Run(*dos_, image, program, commandLine);
    EXPECT_EQ(image, before) << "the image read back";
    Swapped().Release();
    return result;
  }

  std::string ScreenRow(int row, int length) const {
    std::string text;
    for (int col = 0; col < length; ++col) text += static_cast<char>(Screen().Get(col, row).ch);
    return text;
  }

  fs::path root_;
  std::unique_ptr<BoardDos> dos_;
  support::RunState run_;
  std::string passedOn_;  // what the child said, as the runner's host heard it
  std::unique_ptr<ChildRunner> runner_;
};

TEST_F(ChildRunTest, TheChildRunsOnATerminalOfItsOwnSessionWithThePlatformsEnvironmentAndTheSwapFileBeside) {
  EXPECT_EQ(RunProbeSwapped(ReportArg() + " facts env=MORVELAN_DRV env=HOME swap=" + SwapPath().string()), 0);
  EXPECT_EQ(Report(),
            "ran\n"
            "stdin-null 1\nstdout-tty 1\nstderr-tty 1\nsize 80x25\nsession-leader 1\ncontrolling-terminal 1\n"
            "sigint-default 1\nextra-fds 0\n"
            "env MORVELAN_DRV=/srv/MORVELAN.DRV\nenv HOME unset\n"  // the environment the platform gives
            "swap 4005 384\n"                                       // mode 0600
            "done\n");
  EXPECT_FALSE(fs::exists(SwapPath()));
  EXPECT_FALSE(Swapped().Held());
}

TEST_F(ChildRunTest, StandardOutputAndErrorAreDrawnFromTheTopLeftInLightGrey) {
  EXPECT_EQ(RunProbeSwapped(" out=one\\n err=two\\e[1m\\n out=\\tx"), 0);
  EXPECT_EQ(ScreenRow(0, 4), "one ");
  EXPECT_EQ(ScreenRow(1, 8), "two\x1b[1m ");  // a line feed reaches the window as CR LF
  EXPECT_EQ(ScreenRow(2, 10), "        x ");
  for (int col = 0; col < 80; ++col) EXPECT_EQ(Screen().Get(col, 1).attr, 7);
  EXPECT_EQ(Screen().GetCursor().col, 9);
  EXPECT_EQ(Screen().GetCursor().row, 2);
}

// Whatever the program's own output is (here a file), the child writes only to its terminal: a
// reader that went away could otherwise end the child before it left its file.
TEST_F(ChildRunTest, BothStreamsReachTheWindowAndArePassedOnNeverTheProgramsOwnOutput) {
  const fs::path captured = root_ / "stdout";
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDOUT_FILENO);
  close(file);
  const uint16_t result = RunProbeSwapped(ReportArg() + " facts out=normal\\n err=drawn");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadText(captured), "");
  EXPECT_NE(Report().find("stdout-tty 1\n"), std::string::npos) << Report();
  EXPECT_EQ(ScreenRow(0, 7), "normal ");
  EXPECT_EQ(ScreenRow(1, 6), "drawn ");
  EXPECT_EQ(passedOn_, "normal\r\ndrawn<end>");
}

TEST_F(ChildRunTest, AStartThatFailsGivesTheDosErrorCode) {
  const fs::path mz = root_ / "BIN" / "OLD.EXE";
  std::ofstream(mz) << "MZ\x90\x00 a DOS program";
  fs::permissions(mz, fs::perms::owner_all);
  std::ofstream(root_ / "BIN" / "DATA.EXE") << "#!/bin/sh\necho no\n";
  fs::permissions(root_ / "BIN" / "DATA.EXE", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* program;
    uint16_t result;
  };
  for (const Case& c : std::vector<Case>{{"C:\\BIN\\NOTHERE.EXE", 2},
                                         {"C:\\NODIR\\ARJ.EXE", 2},
                                         {"D:\\ARJ.EXE", 3},        // no mount
                                         {"C:\\BIN\\DATA.EXE", 5},  // not executable
                                         {"C:\\BIN", 5},
                                         {"C:\\BIN\\OLD.EXE", 11}}) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(RunProbeSwapped(ReportArg(), c.program), c.result);
    EXPECT_FALSE(fs::exists(SwapPath()));
  }
}

TEST_F(ChildRunTest, RunChildLeavesScreenCursorAndShapeAsTheyWere) {
  const platform::Cursor cursor = Screen().GetCursor();
  // Output that scrolls the whole window many times over.
  std::string commandLine;
  for (int i = 0; i < 40; ++i) commandLine += " out=line\\s" + std::to_string(i) + "\\n err=\\e[31mred\\n";
  // The child's first output lands at the top left of the cleared screen, under a visible cursor.
  enum { kBeforeClear, kCleared, kDrawn } phase = kBeforeClear;
  bool firstOutputAtTopLeft = false;
  Screen().SetChangeListener([&] {
    if (phase == kDrawn) return;
    int drawn = -1;
    for (int i = 0; i < platform::TextScreen::kCells && drawn < 0; ++i)
      if (!(Screen().Cells()[i] == Cell{' ', 7})) drawn = i;
    if (phase == kBeforeClear && drawn < 0) phase = kCleared;
    if (phase == kCleared && drawn >= 0) {
      phase = kDrawn;
      firstOutputAtTopLeft = drawn == 0 && Screen().Get(0, 0).ch == 'l' && Screen().GetCursor().visible;
    }
  });
  for (const std::string program : {"C:\\BIN\\PROBE.EXE", "C:\\BIN\\MISSING.EXE"}) {
    SCOPED_TRACE(program);
    runner_->Run(program, commandLine + ReportArg());
    EXPECT_TRUE(Screen().Cells() == Pattern());
    EXPECT_TRUE(Screen().GetCursor() == cursor);
    EXPECT_FALSE(fs::exists(SwapPath()));
    EXPECT_FALSE(Swapped().Held());
  }
  Screen().SetChangeListener(nullptr);
  EXPECT_TRUE(ChildRan());
  EXPECT_TRUE(firstOutputAtTopLeft);
}

TEST_F(ChildRunTest, TheChildRunsOnlyWhenFreeSpaceExceedsTheImage) {
  struct Case {
    int drive;
    int32_t freeBytes;
    bool runs;
  };
  for (const Case& c : std::vector<Case>{{3, kScreenImageBytes, false},
                                         {3, kScreenImageBytes + 1, true},
                                         {3, 0, false},
                                         {4, 1 << 30, false}}) {  // C: has no free-space answer: -1
    SCOPED_TRACE(testing::Message() << c.drive << " " << c.freeBytes);
    dos_->freeSpace.clear();
    dos_->freeSpace[c.drive] = c.freeBytes;
    fs::remove(root_ / "report");
    runner_->Run("C:\\BIN\\PROBE.EXE", ReportArg());
    EXPECT_EQ(ChildRan(), c.runs);
    EXPECT_TRUE(Screen().Cells() == Pattern());
    EXPECT_FALSE(fs::exists(SwapPath()));
  }
}

TEST_F(ChildRunTest, TheSwapStoreRefusesASecondStoreAndUnusableInputAndWithoutAStoreNoChildRuns) {
  const std::string path = run_.programDir + kSwapFileName;
  EXPECT_FALSE(Swapped().Prepare(*dos_, 0, path));
  EXPECT_FALSE(Swapped().Prepare(*dos_, kScreenImageBytes, ""));
  EXPECT_FALSE(Swapped().Prepare(*dos_, kScreenImageBytes, "D:\\MORVELAN.$$$"));  // no mount, free space -1
  EXPECT_FALSE(Swapped().Prepare(*dos_, kScreenImageBytes, "C:\\NODIR\\MORVELAN.$$$"));  // cannot be created
  EXPECT_FALSE(Swapped().Held());
  std::vector<uint8_t> image = EncodeScreenImage(Screen());
  EXPECT_EQ(Swapped().Run(*dos_, image, "C:\\BIN\\PROBE.EXE", ReportArg()), 1);
  EXPECT_FALSE(ChildRan());
  ASSERT_TRUE(Swapped().Prepare(*dos_, kScreenImageBytes, path));
  EXPECT_FALSE(Swapped().Prepare(*dos_, kScreenImageBytes, path));
  EXPECT_TRUE(Swapped().Held());
  Swapped().Release();
  EXPECT_FALSE(fs::exists(SwapPath()));
  Swapped().Release();  // nothing held: nothing done
}

// Each runner holds its own store: one run's swap file does not keep another runner (a second
// program directory) from making its own.
TEST_F(ChildRunTest, TwoRunnersHoldTwoSwapStores) {
  fs::create_directories(root_ / "UTIL2");
  support::RunState other = run_;
  other.programDir = "C:\\UTIL2\\";
  ChildRunner second(other, {});
  ASSERT_TRUE(Swapped().Prepare(*dos_, kScreenImageBytes, run_.programDir + kSwapFileName));
  EXPECT_TRUE(second.Swapped().Prepare(*dos_, kScreenImageBytes, other.programDir + kSwapFileName));
  second.End();
  EXPECT_TRUE(Swapped().Held());
  EXPECT_TRUE(fs::exists(SwapPath()));
  EXPECT_FALSE(fs::exists(root_ / "UTIL2" / kSwapFileName));
}

// A link planted under the swap file's name, soft or hard, is taken away, never written through:
// the file it shares its target with keeps every byte, and the child runs on a fresh swap file.
TEST_F(ChildRunTest, TheSwapFileNeverWritesThroughALink) {
  for (const bool hard : {false, true}) {
    const fs::path victim = root_ / "victim";
    std::ofstream(victim) << "keep me";
    if (hard)
      fs::create_hard_link(victim, SwapPath());
    else
      fs::create_symlink(victim, SwapPath());
    runner_->Run("C:\\BIN\\PROBE.EXE", ReportArg());
    EXPECT_TRUE(ChildRan()) << hard;
    EXPECT_EQ(ReadText(victim), "keep me") << hard;
    EXPECT_FALSE(fs::exists(fs::symlink_status(SwapPath()))) << hard;
    EXPECT_TRUE(Screen().Cells() == Pattern());
    fs::remove(victim);
    fs::remove(root_ / "report");
  }
}

// The program directory a child's command line names, as the swap file beside it maps it.
TEST(SwapDirTest, TheSwapFilesDirectoryInBothForms) {
  EXPECT_EQ(SwapDirOf("C:\\BBS\\UTIL\\MORVELAN.$$$", "/b/c/bbs/util/MORVELAN.$$$"),
            (platform::HostPathPair{"C:\\BBS\\UTIL\\", "/b/c/bbs/util"}));
  EXPECT_EQ(SwapDirOf("C:\\MORVELAN.$$$", "/MORVELAN.$$$"), (platform::HostPathPair{"C:\\", "/"}));
}

TEST_F(ChildRunTest, TheCommandLineIsSplitAtSpacesAndNotCut) {
  const std::string longArgument(200, 'x');
  runner_->Run("C:\\BIN\\PROBE.EXE", ReportArg() + "  args   " + longArgument + "\tC:\\UTIL\\ ");
  EXPECT_EQ(Report(), "ran\narg " + ReportArg().substr(1) + "\narg args\narg " + longArgument +
                          "\narg C:\\UTIL\\\ndone\n");
}

using ChildRunDeathTest = ChildRunTest;

TEST_F(ChildRunDeathTest, CtrlCAndCtrlBackslashDoNothingWhileTheChildRuns) {
  EXPECT_EXIT(
      {
        platform::InstallSignalHandlers();
        runner_->Run("C:\\BIN\\PROBE.EXE", " signal=INT signal=QUIT sleep=50" + ReportArg());
        const bool ignored = platform::PendingSignal() == 0 && Report() == "ran\ndone\n";
        raise(SIGINT);  // noted again once the child has ended
        _exit(ignored && platform::PendingSignal() == SIGINT ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ChildRunDeathTest, TermOrHangupEndsTheChildAndTheRunAndLeavesNoSwapFile) {
  for (const auto& [name, signalNumber] : {std::pair{"TERM", SIGTERM}, std::pair{"HUP", SIGHUP}}) {
    SCOPED_TRACE(name);
    fs::remove(root_ / "report");
    EXPECT_EXIT(
        {
          platform::InstallSignalHandlers();
          platform::PushExitProc([this] { runner_->End(); });
          runner_->HandTo(run_);
          run_.runChild("C:\\BIN\\PROBE.EXE", ReportArg() + " pid signal=" + name + " sleep=60000", {});
          _exit(1);
        },
        ::testing::ExitedWithCode(128 + signalNumber), "");
    const std::string report = Report();
    ASSERT_EQ(report.rfind("ran\npid ", 0), 0u) << report;
    const pid_t child = std::stoi(report.substr(8));
    EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH) << "the child is still there";
    EXPECT_EQ(report.find("done"), std::string::npos);
    EXPECT_FALSE(fs::exists(SwapPath()));
  }
}

TEST_F(ChildRunDeathTest, ASwapFileCutShortWhileTheChildRunsEndsAtOnceWith254) {
  EXPECT_EXIT(
      {
        platform::PushExitProc([this] { runner_->End(); });
        runner_->Run("C:\\BIN\\PROBE.EXE", " truncate=" + SwapPath().string());
        _exit(1);
      },
      ::testing::ExitedWithCode(254), "");
  EXPECT_FALSE(fs::exists(SwapPath()));
}

}  // namespace
}  // namespace childrun
