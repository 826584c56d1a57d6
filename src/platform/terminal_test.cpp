#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/terminal_frames.h"
#include "testing/pty_screen.h"

namespace platform {
namespace {

TEST(Cp437Glyphs, SpotChecks) {
  struct Case {
    uint8_t code;
    const char* utf8;
  };
  const Case cases[] = {
      {0, " "},         {1, "\u263A"},    {7, "\u2022"},    {10, "\u25D9"},   {13, "\u266A"},
      {27, "\u2190"},   {31, "\u25BC"},   {'A', "A"},       {'~', "~"},       {127, "\u2302"},
      {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xB3, "\u2502"}, {0xC9, "\u2554"},
      {0xCD, "\u2550"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xFE, "\u25A0"},
      {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.code), c.utf8) << int(c.code);
}

TEST(Cp437Glyphs, NoCodeReachesTheTerminalAsAControlByteAndEachHasItsOwnGlyph) {
  std::set<std::string> seen;
  for (int code = 1; code < 256; ++code) {
    const std::string glyph = Cp437ToUtf8(static_cast<uint8_t>(code));
    for (char byte : glyph) {
      const auto b = static_cast<uint8_t>(byte);
      EXPECT_FALSE(b < 0x20 || b == 0x7F || (b >= 0x80 && glyph.size() == 1)) << code;
    }
    EXPECT_TRUE(seen.insert(glyph).second) << "code " << code << " shares its glyph";
  }
}

TEST(TerminalFrames, SgrMapsDosPaletteOrderToAnsi) {
  struct Case {
    uint8_t attr;
    const char* sgr;
  };
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},   // light grey on black
      {0x1E, "\x1b[0;93;44m"},   // yellow on blue
      {0x4F, "\x1b[0;97;41m"},   // white on red
      {0x63, "\x1b[0;36;43m"},   // cyan on brown
      {0x0C, "\x1b[0;91;40m"},   // light red
      {0x89, "\x1b[0;94;100m"},  // light blue on dark grey: the high bit is a bright background
      {0xF0, "\x1b[0;30;107m"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalFrames::Sgr(c.attr), c.sgr) << int(c.attr);
}

class Frames : public ::testing::Test {
 protected:
  // What a terminal shows after the bytes, against the screen: every code and both colours.
  static ::testing::AssertionResult ShowsScreen(const std::string& bytes, const TextScreen& screen) {
    const testing_support::PtyScreen shown = testing_support::ReadTerminalOutput(bytes);
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) {
        const Cell cell = screen.Get(col - 1, row - 1);
        const uint8_t code = cell.ch == 0 ? ' ' : cell.ch;
        if (shown.Code(col, row) != code || shown.Foreground(col, row) != (cell.attr & 15) ||
            shown.Background(col, row) != cell.attr >> 4)
          return ::testing::AssertionFailure()
                 << "col " << col << " row " << row << ": code " << int(shown.Code(col, row)) << " fg "
                 << shown.Foreground(col, row) << " bg " << shown.Background(col, row);
      }
    const Cursor& cursor = screen.GetCursor();
    if (shown.CursorCol() != cursor.col + 1 || shown.CursorRow() != cursor.row + 1 ||
        shown.CursorVisible() != cursor.visible)
      return ::testing::AssertionFailure() << "cursor at " << shown.CursorCol() << "," << shown.CursorRow();
    return ::testing::AssertionSuccess();
  }

  TextScreen screen;
  TerminalFrames frames;
};

TEST_F(Frames, FirstFrameClearsAndDrawsEveryCell) {
  for (int i = 0; i < TextScreen::kCells; ++i)
    screen.Set(i % 80, i / 80, Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13)});
  screen.SetCursor(Cursor{9, 19, 6, 7, true});
  std::string bytes = frames.Begin();
  bytes += frames.Frame(screen);
  EXPECT_EQ(bytes.rfind("\x1b[?7l\x1b[0m\x1b[?25l\x1b[0m\x1b[H\x1b[2J\x1b[1;1H", 0), 0u);
  EXPECT_TRUE(ShowsScreen(bytes, screen));
  EXPECT_EQ(frames.Frame(screen), "");  // nothing changed, nothing sent
}

TEST_F(Frames, LaterFramesSendOnlyTheChangedCells) {
  std::string bytes = frames.Begin();
  bytes += frames.Frame(screen);
  screen.Set(4, 2, Cell{'X', 0x1E});
  screen.Set(5, 2, Cell{'Y', 0x1E});
  screen.Set(79, 2, Cell{27, 0x1E});
  screen.Set(0, 3, Cell{0xC9, 0x07});
  const std::string frame = frames.Frame(screen);
  EXPECT_EQ(frame,
            "\x1b[?25l"
            "\x1b[3;5H\x1b[0;93;44mXY"
            "\x1b[3;80H\u2190"
            "\x1b[4;1H\x1b[0;37;40m\u2554"
            "\x1b[1;1H\x1b[?25h");
  bytes += frame;
  EXPECT_TRUE(ShowsScreen(bytes, screen));
}

TEST_F(Frames, CursorFollowsTheScreen) {
  std::string bytes = frames.Begin();
  bytes += frames.Frame(screen);
  screen.SetCursor(Cursor{0, 12, 6, 7, false});
  EXPECT_EQ(frames.Frame(screen), "\x1b[13;1H\x1b[?25l");
  screen.SetCursor(Cursor{0, 12, 0, 7, true});  // a block
  EXPECT_EQ(frames.Frame(screen), "\x1b[1 q\x1b[13;1H\x1b[?25h");
  EXPECT_EQ(frames.Frame(screen), "");
}

TEST_F(Frames, InvalidateRedrawsAll) {
  frames.Begin();
  frames.Frame(screen);
  frames.Invalidate();
  screen.Set(1, 1, Cell{'Q', 0x4F});
  const std::string bytes = frames.Frame(screen);
  EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(ShowsScreen(bytes, screen));
}

TEST_F(Frames, EndLeavesTheTerminalSane) {
  frames.Begin();
  frames.Frame(screen);
  screen.Set(0, 0, Cell{'E', 0x1F});
  screen.SetCursor(Cursor{0, 12, 6, 7, false});
  const std::string end = frames.End(screen);
  EXPECT_NE(end.find("\x1b[1;1H\x1b[0;97;44mE"), std::string::npos);
  const std::string tail = "\x1b[0m\x1b[?7h\x1b[0 q\x1b[13;1H\x1b[?25h";
  ASSERT_GE(end.size(), tail.size());
  EXPECT_EQ(end.substr(end.size() - tail.size()), tail);
}

TEST(PlainText, DropsTrailingBlanksAndEmptyRowsAndShowsGlyphs) {
  TextScreen screen;
  screen.Set(0, 0, Cell{'A', 0x1E});
  screen.Set(1, 0, Cell{0, 7});  // trailing blanks: space, code 0, 255
  screen.Set(2, 0, Cell{0xFF, 7});
  screen.Set(3, 2, Cell{0xC9, 7});
  screen.Set(4, 2, Cell{1, 7});
  screen.Set(79, 3, Cell{'z', 7});
  EXPECT_EQ(ScreenAsPlainText(screen), "A\n\n   \u2554\u263A\n" + std::string(79, ' ') + "z\n");
  EXPECT_EQ(ScreenAsPlainText(TextScreen{}), "");
  screen.Set(0, 24, Cell{'!', 7});
  const std::string full = ScreenAsPlainText(screen);
  EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 25);
}

}  // namespace
}  // namespace platform
