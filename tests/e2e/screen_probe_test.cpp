// The terminal renderer seen from outside: a program that draws a known screen, run on a
// pseudo-terminal and with its output going to a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal.h"
#include "testing/pty_screen.h"

namespace {

std::string Probe() {
  const char* dir = std::getenv("MORVELAN_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/morvelan_screen_probe";
}

testing_support::PtyScreen RunProbe(std::vector<std::string> args) {
  testing_support::PtyRun run;
  run.program = Probe();
  run.args = std::move(args);
  return testing_support::RunOnPty(run);
}

TEST(ScreenProbe, EveryCodeAndAttributeShowsOnTheTerminal) {
  const auto screen = RunProbe({});
  ASSERT_EQ(screen.ExitCode(), 0);
  for (int code = 0; code < 256; ++code) {
    const int col = code % 80 + 1, row = code / 80 + 1;
    EXPECT_EQ(screen.Code(col, row), code == 0 ? ' ' : code) << code;
    EXPECT_EQ(screen.Foreground(col, row), code & 15) << code;
    EXPECT_EQ(screen.Background(col, row), code >> 4) << code;
  }
  EXPECT_EQ(screen.CodesAt(20, 8, 3), "\xC9\xCD\xCD");
  EXPECT_EQ(screen.CodesAt(20, 9, 2), "\xBA ");
  EXPECT_EQ(screen.Foreground(20, 8), 11);
  EXPECT_EQ(screen.Background(20, 8), 1);
  EXPECT_EQ(screen.CodesAt(38, 10, 5), "Probe");
  EXPECT_EQ(screen.Foreground(38, 10), 14);
  EXPECT_EQ(screen.RowCodes(24), "last line");
  EXPECT_EQ(screen.Foreground(1, 25), 7);  // untouched cells in the normal attribute
  EXPECT_EQ(screen.Background(1, 25), 0);
  EXPECT_EQ(screen.CursorCol(), 10);
  EXPECT_EQ(screen.CursorRow(), 20);
  EXPECT_TRUE(screen.CursorVisible());
  // Nothing but escape sequences and glyphs: no control byte drawn raw, autowrap back on.
  for (char byte : screen.Output()) EXPECT_FALSE(static_cast<uint8_t>(byte) < 0x20 && byte != '\x1b');
  EXPECT_NE(screen.Output().rfind("\x1b[?7h"), std::string::npos);
}

TEST(ScreenProbe, EndThroughHaltLeavesTheCursorShownAndTheExitCode) {
  const auto screen = RunProbe({"hidden", "halt"});
  EXPECT_EQ(screen.ExitCode(), 3);
  EXPECT_EQ(screen.RowCodes(24), "last line");
  EXPECT_EQ(screen.CursorRow(), 20);
  EXPECT_TRUE(screen.CursorVisible());
}

TEST(ScreenProbe, OutputThatIsNotATerminalGetsThePlainScreenOnly) {
  FILE* pipe = popen((Probe() + " halt").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(output.find('\x1b'), std::string::npos);

  std::string expected;
  for (int code = 0; code < 255; ++code) {  // 255 is a trailing blank on row 4
    expected += platform::Cp437ToUtf8(static_cast<uint8_t>(code));
    if (code % 80 == 79) expected += '\n';
  }
  expected += "\n\n\n\n";
  auto line = [](const char* left, const std::string& inside, const char* right) {
    return std::string(19, ' ') + left + inside + right + "\n";
  };
  std::string doubleLine;
  for (int i = 0; i < 39; ++i) doubleLine += "\u2550";
  expected += line("\u2554", doubleLine, "\u2557");
  expected += line("\u2551", std::string(39, ' '), "\u2551");
  expected += line("\u2551", std::string(17, ' ') + "Probe" + std::string(17, ' '), "\u2551");
  expected += line("\u2551", std::string(39, ' '), "\u2551");
  expected += line("\u255A", doubleLine, "\u255D");
  expected += std::string(11, '\n') + "last line\n";  // row 25 is empty: dropped
  EXPECT_EQ(output, expected);
}

}  // namespace
