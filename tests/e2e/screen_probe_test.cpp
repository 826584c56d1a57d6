// The terminal renderer seen from outside: a program that draws a known screen, run on a
// pseudo-terminal and with its output going to a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal_glyphs.h"
#include "testing/pty_screen.h"

namespace {

std::string Probe() {
  const char* dir = std::getenv("MORVELAN_BIN_DIR");
  return std::string(dir ? dir : "build/bin") + "/morvelan_screen_probe";
}

testing_support::PtyScreen RunProbe(std::vector<std::string> args, std::vector<std::string> env = {}) {
  testing_support::PtyRun run;
  run.program = Probe();
  run.args = std::move(args);
  run.env = std::move(env);
  return testing_support::RunOnPty(run);
}

// The probe's final screen as plain text, each code through glyph.
std::string ExpectedPlainScreen(std::string (*glyph)(uint8_t)) {
  std::string expected;
  for (int code = 0; code < 255; ++code) {  // 255 is a trailing blank on row 4
    expected += glyph(static_cast<uint8_t>(code));
    if (code % 80 == 79) expected += '\n';
  }
  expected += "\n\n\n\n";
  auto line = [glyph](uint8_t left, const std::string& inside, uint8_t right) {
    return std::string(19, ' ') + glyph(left) + inside + glyph(right) + "\n";
  };
  std::string doubleLine;
  for (int i = 0; i < 39; ++i) doubleLine += glyph(0xCD);
  expected += line(0xC9, doubleLine, 0xBB);
  expected += line(0xBA, std::string(39, ' '), 0xBA);
  expected += line(0xBA, std::string(17, ' ') + "Probe" + std::string(17, ' '), 0xBA);
  expected += line(0xBA, std::string(39, ' '), 0xBA);
  expected += line(0xC8, doubleLine, 0xBC);
  expected += std::string(11, '\n') + "last line\n";  // row 25 is empty: dropped
  return expected;
}
std::string Utf8Glyph(uint8_t code) { return platform::Cp437ToUtf8(code); }
std::string AsciiGlyph(uint8_t code) { return std::string(1, platform::NearestAscii(code)); }

// What a terminal's output says as text, its line ends as the program wrote them.
std::string WithoutCarriageReturns(std::string text) {
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

using testing_support::ShownThroughLineDrawing;
uint8_t AsciiOnly(uint8_t code) { return static_cast<uint8_t>(platform::NearestAscii(code)); }
uint8_t OwnByte(uint8_t code) { return static_cast<uint8_t>(platform::Cp437Byte(code)); }
uint8_t SameCode(uint8_t code) { return code == 0 ? ' ' : code; }

// Every code of the probe's first rows, as the terminal shows it, in its colours (or in the
// terminal's own when colour is off).
::testing::AssertionResult ShowsEveryCode(const testing_support::PtyScreen& screen, uint8_t (*shows)(uint8_t),
                                          bool colour = true) {
  for (int code = 0; code < 256; ++code) {
    const int col = code % 80 + 1, row = code / 80 + 1;
    const int fg = colour ? code & 15 : -1, bg = colour ? code >> 4 : -1;
    if (screen.Code(col, row) != shows(static_cast<uint8_t>(code)) || screen.Foreground(col, row) != fg ||
        screen.Background(col, row) != bg)
      return ::testing::AssertionFailure()
             << "code " << code << " shows as " << int(screen.Code(col, row)) << " in "
             << screen.Foreground(col, row) << " on " << screen.Background(col, row);
  }
  return ::testing::AssertionSuccess();
}

bool HasByteAbove127(const std::string& bytes) {
  for (char byte : bytes)
    if (static_cast<uint8_t>(byte) > 127) return true;
  return false;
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
  // Nothing but escape sequences and glyphs: no control byte drawn raw (nor a shift into a
  // line-drawing set), autowrap back on.
  for (char byte : screen.Output()) EXPECT_FALSE(static_cast<uint8_t>(byte) < 0x20 && byte != '\x1b');
  EXPECT_EQ(screen.Output().find("\x1b("), std::string::npos);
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

  EXPECT_EQ(output, ExpectedPlainScreen(Utf8Glyph));
}

TEST(ScreenProbe, ATerminalThatCannotTakeTheScreenGetsThePlainScreenInItsCharacterSet) {
  struct Case {
    std::vector<std::string> env;
    std::string (*glyph)(uint8_t);
  };
  const Case cases[] = {
      {{"TERM=dumb"}, Utf8Glyph},
      {{"TERM"}, Utf8Glyph},  // unset
      {{"TERM="}, Utf8Glyph},
      {{"TERM=dumb", "LANG=C"}, AsciiGlyph},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.size() == 1 ? c.env[0] : c.env[0] + " " + c.env[1]);
    const auto screen = RunProbe({}, c.env);
    EXPECT_EQ(screen.ExitCode(), 0);
    EXPECT_EQ(screen.Output().find('\x1b'), std::string::npos);
    EXPECT_EQ(WithoutCarriageReturns(screen.Output()), ExpectedPlainScreen(c.glyph));
  }
}

TEST(ScreenProbe, OtherCharacterSetsDrawBoxesThroughTheTerminalsLineDrawingAndNoByteAbove127) {
  struct Case {
    std::vector<std::string> args, env;
    uint8_t (*shows)(uint8_t);
  };
  const Case cases[] = {
      {{}, {"LANG=C"}, ShownThroughLineDrawing},
      {{}, {"LC_ALL=POSIX"}, ShownThroughLineDrawing},
      {{}, {"LC_CTYPE=C"}, ShownThroughLineDrawing},            // over LANG=C.UTF-8
      {{"--charset=ascii"}, {}, ShownThroughLineDrawing},       // in a UTF-8 locale
      {{}, {"LANG=C", "TERM=linux"}, ShownThroughLineDrawing},  // shifted into its second set
      {{}, {"LANG=C", "TERM=vt100"}, ShownThroughLineDrawing},
      {{}, {"LANG=C", "TERM=sun"}, AsciiOnly},  // no line drawing: +-|
      {{}, {"LANG=C", "TERM=no-such-terminal"}, AsciiOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.args.empty() ? "" : c.args[0] + " ") + (c.env.empty() ? "" : c.env.back()));
    const auto screen = RunProbe(c.args, c.env);
    ASSERT_EQ(screen.ExitCode(), 0);
    EXPECT_FALSE(HasByteAbove127(screen.Output()));
    EXPECT_TRUE(ShowsEveryCode(screen, c.shows));
    const std::string corner{static_cast<char>(c.shows(0xC9)), static_cast<char>(c.shows(0xCD))};
    EXPECT_EQ(screen.CodesAt(20, 8, 2), corner);
    EXPECT_EQ(screen.CodesAt(38, 10, 5), "Probe");
    EXPECT_EQ(screen.Foreground(20, 8), 11);
    EXPECT_EQ(screen.RowCodes(24), "last line");
    EXPECT_EQ(screen.CursorRow(), 20);
    EXPECT_TRUE(screen.CursorVisible());
  }
}

TEST(ScreenProbe, Cp437GetsTheScreensOwnBytesWhateverTheLocale) {
  const auto screen = RunProbe({"--charset=cp437"}, {"LANG=C"});
  ASSERT_EQ(screen.ExitCode(), 0);
  const auto cp437 = testing_support::ReadCp437TerminalOutput(screen.Output());
  EXPECT_TRUE(ShowsEveryCode(cp437, OwnByte));
  EXPECT_EQ(cp437.CodesAt(20, 8, 3), "\xC9\xCD\xCD");
  EXPECT_NE(screen.Output().find("\xC9\xCD"), std::string::npos) << "the corner and the edge as bytes";
  EXPECT_EQ(screen.Output().find("\u2554"), std::string::npos) << "no UTF-8 corner";
  EXPECT_EQ(screen.Output().find('\x9B'), std::string::npos) << "no CSI byte";
  for (char byte : screen.Output()) EXPECT_FALSE(static_cast<uint8_t>(byte) < 0x20 && byte != '\x1b');

  // And UTF-8 when asked for in a locale that is not.
  EXPECT_TRUE(ShowsEveryCode(RunProbe({"--charset=utf-8"}, {"LANG=C"}), SameCode));
}

TEST(ScreenProbe, NoColorLeavesOutTheColoursAndNothingElse) {
  const auto screen = RunProbe({}, {"NO_COLOR=1"});
  ASSERT_EQ(screen.ExitCode(), 0);
  for (const std::string& sgr : testing_support::SgrParameters(screen.Output()))
    EXPECT_TRUE(sgr == "0" || sgr.empty()) << sgr;
  EXPECT_TRUE(ShowsEveryCode(screen, SameCode, false));
  EXPECT_EQ(screen.CodesAt(20, 8, 3), "\xC9\xCD\xCD");
  EXPECT_EQ(screen.CursorRow(), 20);

  // Set but empty is not set.
  EXPECT_TRUE(ShowsEveryCode(RunProbe({}, {"NO_COLOR="}), SameCode));
}

}  // namespace
