// The built morvelan running an archiver as a child: the swap file beside the program while the
// child runs and gone afterwards, the child's output kept off the user's terminal as raw bytes
// (and off standard output, where only its plain text is passed on), and what the child left on
// disk taken up.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/board_builder.h"
#include "testing/pty_screen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;

// Found in the current directory (the utility directory) before anything on the PATH.
constexpr const char* kFakeArchiver = R"(#!/bin/sh
if [ -t 1 ]; then echo terminal > STDOUT.KND; else echo other > STDOUT.KND; fi
stat -c '%s %a' 'MORVELAN.$$$' > SWAP.SEE 2>&1
printf 'args %s|%s|%s\n' "$1" "$2" "$3"
printf '\033[2J\033[31mred on the child side\033[0m\n'
printf 'from standard error\n' >&2
printf 'A fine tool\r\n' > FILE_ID.DIZ
)";

class ChildRunE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
    board.AddArea({"New", "NEW", "C:\\FILES\\NEW"});
    board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
    board.WriteFile("C:\\FILES\\NEW\\TOOL.ZIP", "PK\x03\x04 not really an archive");
    board.WriteFile("C:\\BBS\\UTIL\\PKUNZIP.EXE", kFakeArchiver);
    fs::permissions(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"), fs::perms::owner_all);
  }

  void ExpectTheChildRanWithTheSwapFileAndLeftItsDescription(const std::string& stdoutKind) {
    EXPECT_EQ(board.ReadFile("C:\\BBS\\UTIL\\SWAP.SEE"), "4005 600\n");
    EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\MORVELAN.$$$"));
    EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\FILE_ID.DIZ"));
    EXPECT_EQ(board.ReadFile("C:\\BBS\\UTIL\\STDOUT.KND"), stdoutKind + "\n");
    bool described = false;
    for (const auto& entry : testing_support::ParseFileList(board.ReadFile("C:\\FILES\\NEW\\NEW.DIR")))
      if (entry.fileName == testing_support::DirName("TOOL.ZIP"))
        described = entry.description.rfind("A fine tool", 0) == 0;
    EXPECT_TRUE(described);
  }

  Board board;
};

// Off a terminal the child still writes only to its own terminal; what it said is passed on as
// plain text (its escape character as a glyph), before the final screen.
TEST_F(ChildRunE2eTest, OffATerminalTheChildWritesToItsTerminalAndWhatItSaidIsPassedOn) {
  const testing_support::RunResult result = board.Run();
  EXPECT_EQ(result.exitCode, 0);
  ExpectTheChildRanWithTheSwapFileAndLeftItsDescription("terminal");
  const std::string said =
      "args C:\\FILES\\NEW\\TOOL.ZIP|C:\\BBS\\UTIL\\|FILE_ID.DIZ\n"
      "\u2190[2J\u2190[31mred on the child side\u2190[0m\n"
      "from standard error\n";
  EXPECT_TRUE(result.out.starts_with(said)) << result.out;
  EXPECT_NE(result.out.find("Morvelan run complete", said.size()), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

// A umask that takes the owner's write bit away (inherited by the program) still leaves the swap
// file the owner's to read and write, and no one else's.
TEST_F(ChildRunE2eTest, UnderAUmaskWithoutTheOwnersWriteBitTheSwapFileIsStill0600) {
  const mode_t before = umask(0277);
  const testing_support::RunResult result = board.Run();
  umask(before);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(board.ReadFile("C:\\BBS\\UTIL\\SWAP.SEE"), "4005 600\n");
  EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\MORVELAN.$$$"));
}

TEST_F(ChildRunE2eTest, OnATerminalTheChildsOutputIsDrawnAndItsEscapesNeverReachTheTerminal) {
  testing_support::PtyRun run;
  run.program = board.ProgramPath().string();
  run.cwd = board.HostPath("C:\\BBS\\UTIL\\").string();
  run.env = Board::PtyEnvironment();
  const testing_support::PtyScreen screen = testing_support::RunOnPty(run);
  EXPECT_EQ(screen.ExitCode(), 0);
  ExpectTheChildRanWithTheSwapFileAndLeftItsDescription("terminal");
  // The child's escape character is drawn as its glyph, U+2190 in UTF-8, never sent as itself.
  EXPECT_NE(screen.Output().find("\xe2\x86\x90[31mred"), std::string::npos) << screen.Output();
  EXPECT_EQ(screen.Output().find("\x1b[31mred"), std::string::npos);
  bool completeShown = false;
  for (int row = 1; row <= testing_support::PtyScreen::kRows; ++row)
    completeShown = completeShown || screen.RowCodes(row).find("Morvelan run complete") != std::string::npos;
  EXPECT_TRUE(completeShown);
}

// A terminal that gets the plain screen gets what a pipe gets: what the child said, as plain
// lines in the terminal's character set, so none of its escapes reach the terminal.
TEST_F(ChildRunE2eTest, OnADumbTerminalWhatTheChildSaidIsPassedOnInItsCharacterSet) {
  struct Case {
    std::vector<std::string> env;
    std::string escape;  // how the child's escape character shows
  };
  for (const Case& c : {Case{{"TERM=dumb"}, "\u2190"}, Case{{"TERM=dumb", "LANG=C"}, "<"}}) {
    SCOPED_TRACE(c.env.back());
    const testing_support::PtyScreen screen = testing_support::RunOnPty(board.OnPty({}, c.env));
    EXPECT_EQ(screen.ExitCode(), 0);
    ExpectTheChildRanWithTheSwapFileAndLeftItsDescription("terminal");
    std::string out = screen.Output();
    for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;)
      out.erase(at, 1);  // the terminal's CR
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find(c.escape + "[31mred on the child side" + c.escape + "[0m\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Morvelan run complete"), std::string::npos) << out;
    std::filesystem::remove(board.HostPath("C:\\BBS\\UTIL\\STDOUT.KND"));
    board.WriteFileList("C:\\FILES\\NEW\\NEW", {});  // TOOL.ZIP lost again for the next run
  }
}

}  // namespace
