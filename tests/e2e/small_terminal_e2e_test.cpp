// The built morvelan on terminals smaller than its 80 x 25 screen: one too small gets the plain
// final screen and a line on standard error saying why; one of 80 x 24 keeps the live screen,
// rows 1 to 24, and nothing meant for row 25 ever lands on row 24.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/board_builder.h"
#include "testing/board_checks.h"
#include "testing/pty_screen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::PtyRun;
using testing_support::PtyScreen;

// Lines enough to scroll the child's full-screen window, the last one left on row 25.
constexpr const char* kTalkativeArchiver = R"(#!/bin/sh
i=1
while [ $i -le 30 ]; do printf 'archiver line %d\r\n' $i; i=$((i + 1)); done
printf 'last line, on row 25'
printf 'A fine tool\r\n' > FILE_ID.DIZ
)";

// An area with one lost archive, described by the stand-in archiver above.
void MakeBoard(Board& board) {
  board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
  board.WriteFile("C:\\BBS\\UTIL\\MORVELAN.EXT", "*.DIR\r\n");
  board.AddArea({"New", "NEW", "C:\\FILES\\NEW"});
  board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
  board.WriteFile("C:\\FILES\\NEW\\TOOL.ZIP", "PK\x03\x04 not really an archive");
  testing_support::WriteScript(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"), kTalkativeArchiver);
}

PtyScreen RunOn(const Board& board, int columns, int rows) {
  PtyRun run = board.OnPty();
  run.columns = columns;
  run.rows = rows;
  run.stderrApart = true;
  PtyScreen screen = testing_support::RunOnPty(run);
  EXPECT_FALSE(screen.TimedOut());
  return screen;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(SmallTerminalTest, TooSmallGivesThePlainFinalScreenAndSaysWhyOnStandardError) {
  struct Case {
    int columns, rows;
  };
  for (const Case c : {Case{60, 20}, Case{79, 25}, Case{80, 23}}) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    Board board;
    MakeBoard(board);
    Board plainBoard;
    MakeBoard(plainBoard);
    const testing_support::RunResult plain = plainBoard.Run();
    ASSERT_EQ(plain.exitCode, 0);
    EXPECT_NE(plain.out.find("archiver line 30"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("One 1 new FILE_ID.DIZ description was added."), std::string::npos) << plain.out;

    const PtyScreen screen = RunOn(board, c.columns, c.rows);
    EXPECT_EQ(screen.ExitCode(), 0);
    // What a run into a file prints, archiver lines and all: not one escape sequence.
    EXPECT_EQ(screen.Output(), WithCrLf(plain.out));
    EXPECT_EQ(screen.Stderr(), "morvelan: the terminal is " + std::to_string(c.columns) + " x " +
                                   std::to_string(c.rows) +
                                   ", smaller than the 80 x 24 the screen needs; the final screen is printed "
                                   "as plain text.\n");
  }
}

TEST(SmallTerminalTest, EightyByTwentyFourShowsRowsOneToTwentyFourAsEightyByTwentyFiveDoes) {
  Board fullBoard;
  MakeBoard(fullBoard);
  const PtyScreen full = RunOn(fullBoard, 80, 25);
  Board board;
  MakeBoard(board);
  const PtyScreen screen = RunOn(board, 80, 24);

  EXPECT_EQ(screen.ExitCode(), 0);
  EXPECT_EQ(screen.Stderr(), "");
  EXPECT_TRUE(testing_support::TerminalIsSane(screen));
  EXPECT_NE(testing_support::RowWith(full, "One 1 new FILE_ID.DIZ description was added."), 0);
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(screen.RowCodes(row), full.RowCodes(row)) << "row " << row;
    for (int col = 1; col <= 80; ++col) {
      EXPECT_EQ(screen.Foreground(col, row), full.Foreground(col, row)) << col << "," << row;
      EXPECT_EQ(screen.Background(col, row), full.Background(col, row)) << col << "," << row;
    }
  }
  EXPECT_EQ(screen.CursorRow(), 13);
  EXPECT_EQ(screen.CursorCol(), 1);
  // The child's window reached row 25 there; here row 25 was never addressed (the terminal would
  // have put it on row 24) and nothing scrolled.
  EXPECT_NE(full.Output().find("\x1b[25;"), std::string::npos);
  EXPECT_EQ(screen.Output().find("\x1b[25;"), std::string::npos);
  EXPECT_EQ(screen.ScrolledOff(), 0);
  EXPECT_EQ(full.ScrolledOff(), 0);
}

}  // namespace
