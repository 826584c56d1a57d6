/*
 * Runs shell scripts through RunOnPty and compares the screen, cursor and exit state with known
 * values. The first test covers drawing, the second the terminal and environment a program gets,
 * and the last the ways a run can end. They need /bin/sh and stty on the machine.
 */
#include "testing/pty_screen.h"

#include <gtest/gtest.h>

namespace testing_support {
namespace {

TEST(PtyScreen, ReadsGlyphsColoursCursorAndExitOfARealProgram) {
  PtyRun run;
  run.program = "/bin/sh";
  // ANSI 31 red is DOS 4, 44 blue is DOS 1, 96 bright cyan is DOS 11; then a CP437 frame corner.
  run.args = {"-c",
              "printf '\\033[2J\\033[3;5H\\033[0;31;44mRed\\033[0;96;40m\\342\\225\\224\\033[0m"
              "\\033[10;20Hplain\\033[?25l'; exit 7"};
  const PtyScreen screen = RunOnPty(run);
  EXPECT_EQ(screen.ExitCode(), 7);
  EXPECT_EQ(screen.Signal(), 0);
  EXPECT_FALSE(screen.TimedOut());
  EXPECT_EQ(screen.RowCodes(3), "    Red\xC9");
  EXPECT_EQ(screen.RowText(3), "    Red\u2554");
  EXPECT_EQ(screen.Code(8, 3), 0xC9);
  EXPECT_EQ(screen.Glyph(8, 3), "\u2554");
  EXPECT_EQ(screen.Foreground(5, 3), 4);
  EXPECT_EQ(screen.Background(5, 3), 1);
  EXPECT_EQ(screen.Foreground(8, 3), 11);
  EXPECT_EQ(screen.Background(8, 3), 0);
  EXPECT_EQ(screen.Foreground(20, 10), -1);  // the terminal's default
  // The sixth cell was not written to and reads as a blank.
  EXPECT_EQ(screen.CodesAt(20, 10, 6), "plain ");
  // Five letters from column 20 fill 20 to 24, which leaves the cursor on 25.
  EXPECT_EQ(screen.CursorCol(), 25);
  EXPECT_EQ(screen.CursorRow(), 10);
  EXPECT_FALSE(screen.CursorVisible());
}

TEST(PtyScreen, TerminalIsEightyByTwentyFiveWithOwnSessionAndEnvironment) {
  PtyRun run;
  run.program = "/bin/sh";
  run.args = {"-c", "stty size; test -t 0 && test -t 1 && echo tty; echo \"$PROBE\"; pwd"};
  run.env = {"PROBE=set here"};
  run.cwd = "/tmp";
  const PtyScreen screen = RunOnPty(run);
  EXPECT_EQ(screen.ExitCode(), 0);
  // stty prints the rows before the columns.
  EXPECT_EQ(screen.RowText(1), "25 80");
  EXPECT_EQ(screen.RowText(2), "tty");
  EXPECT_EQ(screen.RowText(3), "set here");
  EXPECT_EQ(screen.RowText(4), "/tmp");
}

TEST(PtyScreen, EndsOfAProgram) {
  PtyRun run;
  run.program = "/bin/sh";
  run.args = {"-c", "kill -TERM $$"};
  EXPECT_EQ(RunOnPty(run).Signal(), 15);

  run.args = {"-c", "sleep 30"};
  // The run object is used again below, so this limit also holds for the later runs.
  run.timeoutMs = 200;
  const PtyScreen slow = RunOnPty(run);
  EXPECT_TRUE(slow.TimedOut());
  EXPECT_EQ(slow.Signal(), 9);

  run.args = {"-c", "exec <&- >&- 2>&-; sleep 30"};  // closes the terminal but runs on
  // With its terminal closed the read loop ends early, so this covers the deadline in the waiting
  // loop after it.
  const PtyScreen detached = RunOnPty(run);
  EXPECT_TRUE(detached.TimedOut());
  EXPECT_EQ(detached.Signal(), 9);

  run.program = "/nonexistent/program";
  run.args = {};
  EXPECT_EQ(RunOnPty(run).ExitCode(), 127);
}

}  // namespace
}  // namespace testing_support
