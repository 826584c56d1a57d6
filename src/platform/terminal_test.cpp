/*
 * Checks what is sent to a terminal in two ways: by comparing exact escape sequences, and by
 * replaying the bytes through a terminal model and comparing the result with the TextScreen they
 * came from. The frame tests follow the order of a real session, with Begin first, then Frame
 * after each change, then End. The remaining tests cover the choices around the frames: whether
 * the terminal is large enough, whether the output is live, the plain-text form, and the
 * line-drawing set and charset taken from the surroundings.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <set>

#include "platform/terminal_fit.h"
#include "platform/terminal_frames.h"
#include "testing/pty_screen.h"
#include "testing/temp_tree.h"

namespace platform {
namespace {

// The samples include codes such as 7, 10, 13 and 27, which a terminal would act on if they
// arrived as raw bytes.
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
  // Starts at 1 because code 0 is drawn as a space and would share its glyph with code 32. Code
  // 255 is a no-break space, U+00A0, so it still counts as different.
  for (int code = 1; code < 256; ++code) {
    const std::string glyph = Cp437ToUtf8(static_cast<uint8_t>(code));
    for (char byte : glyph) {
      const auto b = static_cast<uint8_t>(byte);
      // Bytes from 0x80 up are expected inside a multi-byte glyph, but one standing alone would
      // not be valid UTF-8.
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
  // The low four bits are the foreground and the high four the background. DOS has blue in bit 0
  // and red in bit 2, ANSI the reverse, so those two bits swap: in 0x63, background 6 becomes 3
  // (43) and foreground 3 becomes 6 (36). Bright colours use 90..97 and 100..107, so foreground 14
  // in 0x1E is 93.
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

// Each test gets a new blank screen and a new TerminalFrames, so no test depends on what another
// has sent.
class Frames : public ::testing::Test {
 protected:
  // What a terminal shows after the bytes, against the screen: every code (as the terminal
  // shows it) and both colours (-1, the terminal's own, without colour).
  static ::testing::AssertionResult ShowsScreen(const std::string& bytes, const TextScreen& screen,
                                                uint8_t (*shows)(uint8_t) = SameCode, bool colour = true) {
    // The bytes are replayed from the start, so they must be enough to paint the whole screen. A
    // later frame alone would leave its unchanged cells undrawn; a test therefore adds its frames
    // up, or passes one that redraws everything.
    const testing_support::PtyScreen shown = testing_support::ReadTerminalOutput(bytes);
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) {
        // The terminal model counts columns and rows from 1, TextScreen from 0.
        const Cell cell = screen.Get(col - 1, row - 1);
        const uint8_t code = shows(cell.ch);
        if (shown.Code(col, row) != code || shown.Foreground(col, row) != (colour ? cell.attr & 15 : -1) ||
            shown.Background(col, row) != (colour ? cell.attr >> 4 : -1))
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

  // Code 0 is sent as a space, so a space is what the terminal can be seen to hold.
  static uint8_t SameCode(uint8_t code) { return code == 0 ? ' ' : code; }

  TextScreen screen;
  TerminalFrames frames;
};

TEST_F(Frames, FirstFrameClearsAndDrawsEveryCell) {
  // Both factors are odd, so the values taken modulo 256 run through every code and every
  // attribute in each 256 cells. Cell 37, for example, gets code 3 (259 - 256) and attribute 0xE1
  // (481 - 256 = 225).
  for (int i = 0; i < TextScreen::kCells; ++i)
    screen.Set(i % 80, i / 80, Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13)});
  screen.SetCursor(Cursor{9, 19, 6, 7, true});
  std::string bytes = frames.Begin();
  bytes += frames.Frame(screen);
  // Searching with rfind from position 0 tests for a prefix. The sequence turns automatic wrapping
  // off, resets the colours, hides the cursor, and then clears the screen and goes to its top left
  // corner before any cell is drawn.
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
  // Column 4, row 2 becomes "3;5" because terminal positions start at 1. 'Y' follows 'X' directly,
  // so it needs neither a move nor a colour. The cell at column 80 needs a move but keeps the
  // colour. The next row needs its own move although it comes straight after, and a new colour.
  // Last, the cursor returns to its place and is shown again.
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
  // The position is sent even though the cursor is hidden. No cell changed, so no other output is
  // expected.
  EXPECT_EQ(frames.Frame(screen), "\x1b[13;1H\x1b[?25l");
  screen.SetCursor(Cursor{0, 12, 0, 7, true});  // a block
  // "\x1b[1 q" selects a block cursor; it comes before the move and the show sequence.
  EXPECT_EQ(frames.Frame(screen), "\x1b[1 q\x1b[13;1H\x1b[?25h");
  EXPECT_EQ(frames.Frame(screen), "");
}

TEST_F(Frames, InvalidateRedrawsAll) {
  frames.Begin();
  frames.Frame(screen);
  frames.Invalidate();
  screen.Set(1, 1, Cell{'Q', 0x4F});
  // Only this frame's bytes are checked, without the earlier ones, so the comparison passes only
  // if every cell was sent again.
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
  // The change made after the last Frame must still go out: End draws what is pending before it
  // restores the terminal.
  EXPECT_NE(end.find("\x1b[1;1H\x1b[0;97;44mE"), std::string::npos);
  // In order: colours reset, wrapping back on, default cursor shape, cursor placed, cursor shown.
  // The cursor is shown although the screen has it hidden, so that it is there for whatever runs
  // next.
  const std::string tail = "\x1b[0m\x1b[?7h\x1b[0 q\x1b[13;1H\x1b[?25h";
  // Has to stop the test when it fails, because the subtraction in the next check would wrap
  // around for a shorter string.
  ASSERT_GE(end.size(), tail.size());
  EXPECT_EQ(end.substr(end.size() - tail.size()), tail);
}

TEST(ScreenFitTest, EightyByTwentyFourKeepsTheLiveScreenAndAnythingSmallerDoesNot) {
  struct Case {
    int columns, rows;
    ScreenFit fit;
  };
  // With 0 rows, or 0 x 0, the fit is whole, not too small. One column short of 80 is too small
  // however many rows there are, while 24 rows lose only the last one.
  const Case cases[] = {
      {80, 25, ScreenFit::kWhole},  {132, 50, ScreenFit::kWhole},        {0, 0, ScreenFit::kWhole},
      {80, 0, ScreenFit::kWhole},   {80, 24, ScreenFit::kAllButLastRow}, {200, 24, ScreenFit::kAllButLastRow},
      {79, 25, ScreenFit::kTooSmall}, {80, 23, ScreenFit::kTooSmall},   {60, 20, ScreenFit::kTooSmall},
  };
  for (const auto& c : cases) EXPECT_EQ(FitScreen(c.columns, c.rows), c.fit) << c.columns << " x " << c.rows;
  EXPECT_EQ(DrawnRows(ScreenFit::kWhole), 25);
  EXPECT_EQ(DrawnRows(ScreenFit::kAllButLastRow), 24);
  EXPECT_EQ(TooSmallNote("morvelan", 60, 20),
            "morvelan: the terminal is 60 x 20, smaller than the 80 x 24 the screen needs; the final screen is "
            "printed as plain text.");
}

// On 24 rows, row 25 and a cursor standing there are never sent: the terminal would put them
// on row 24.
TEST_F(Frames, OnTwentyFourRowsRowTwentyFiveIsNeverSent) {
  // Set before Begin, so the limit holds from the first frame on.
  frames.SetRows(24);
  for (int col = 0; col < 80; ++col) {
    screen.Set(col, 23, Cell{'4', 0x07});
    screen.Set(col, 24, Cell{'5', 0x1E});
  }
  screen.SetCursor(Cursor{3, 24, 6, 7, true});
  std::string bytes = frames.Begin() + frames.Frame(screen);
  // The only change is in row 25, so this frame has no cell that may be sent.
  screen.Set(0, 24, Cell{'!', 0x4F});
  bytes += frames.Frame(screen);
  bytes += frames.End(screen);
  EXPECT_EQ(bytes.find("\x1b[25;"), std::string::npos);
  // 0x1E and 0x4F are used only in row 25, so their colour sequences would appear only if one of
  // its cells had been sent.
  EXPECT_EQ(bytes.find(TerminalFrames::Sgr(0x1E)), std::string::npos);  // row 25's colours
  EXPECT_EQ(bytes.find(TerminalFrames::Sgr(0x4F)), std::string::npos);
  const testing_support::PtyScreen shown = testing_support::ReadTerminalOutput(bytes, 80, 24);
  // Row 24 must still hold its own text, and nothing may have scrolled; a row 25 sent by mistake
  // would break one or the other.
  EXPECT_EQ(shown.RowCodes(24), std::string(80, '4'));
  EXPECT_EQ(shown.ScrolledOff(), 0);
}

TEST(PlainText, DropsTrailingBlanksAndEmptyRowsAndShowsGlyphs) {
  TextScreen screen;
  screen.Set(0, 0, Cell{'A', 0x1E});
  screen.Set(1, 0, Cell{0, 7});  // trailing blanks: space, code 0, 255
  screen.Set(2, 0, Cell{0xFF, 7});
  screen.Set(3, 2, Cell{0xC9, 7});
  screen.Set(4, 2, Cell{1, 7});
  screen.Set(79, 3, Cell{'z', 7});
  // The empty second row stays because text follows it, and the blanks before the 'z' in column 80
  // stay too. Rows after the last one with text are dropped.
  EXPECT_EQ(ScreenAsPlainText(screen), "A\n\n   \u2554\u263A\n" + std::string(79, ' ') + "z\n");
  EXPECT_EQ(ScreenAsPlainText(TextScreen{}), "");
  screen.Set(0, 24, Cell{'!', 7});
  const std::string full = ScreenAsPlainText(screen);
  // A character in the last row keeps all the rows above it, empty or not, each with its newline.
  EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 25);
}

using testing_support::ShownThroughLineDrawing;
// What a terminal without line drawing is expected to hold for a code, in the form ShowsScreen
// takes.
uint8_t AsciiOnly(uint8_t code) { return static_cast<uint8_t>(NearestAscii(code)); }

// Every code with attributes that change from cell to cell, so line characters of different
// colours stand side by side.
void FillWithEveryCode(TextScreen& screen) {
  // A step of 7 puts six line characters side by side in cells 26 to 31 (codes 182, 189, 196, 203,
  // 210 and 217), each with a different attribute, so colour changes fall in the middle of a
  // line-drawing run.
  for (int i = 0; i < TextScreen::kCells; ++i)
    screen.Set(i % 80, i / 80, Cell{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13)});
}

TEST_F(Frames, AsciiDrawsBoxesThroughTheTerminalsLineDrawingAndSendsNoByteAbove127) {
  constexpr const char* kAcsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  struct Case {
    const char* terminal;
    LineDrawing set;
    uint8_t (*shows)(uint8_t);
  };
  // The terminals differ in how they switch: by an escape sequence for each change, by the single
  // bytes 0x0E and 0x0F after the set has been made available once, or not at all.
  const Case cases[] = {
      {"G0 switched (xterm)", LineDrawing::FromTerminfo(kAcsc, "\x1b(0", "\x1b(B", nullptr),
       ShownThroughLineDrawing},
      {"shift out to G1 (linux, screen)", LineDrawing::FromTerminfo(kAcsc, "\x0e", "\x0f", "\x1b)0"),
       ShownThroughLineDrawing},
      {"no line drawing", LineDrawing{}, AsciiOnly},
  };
  FillWithEveryCode(screen);
  screen.SetCursor(Cursor{9, 19, 6, 7, true});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    TerminalFrames ascii(FrameStyle{Charset::kAscii, c.set, true});
    std::string bytes = ascii.Begin();
    bytes += ascii.Frame(screen);
    screen.Set(0, 24, Cell{0xCD, 0x1E});  // a later frame that changes one cell
    bytes += ascii.Frame(screen);
    for (char byte : bytes) {
      const auto b = static_cast<uint8_t>(byte);
      // Besides printable ASCII, only ESC and the two shift bytes 0x0E and 0x0F may appear.
      EXPECT_TRUE(b < 0x80 && (b >= 0x20 || b == 0x1B || b == 0x0E || b == 0x0F)) << int(b);
    }
    EXPECT_TRUE(ShowsScreen(bytes, screen, c.shows));
    // Each frame leaves the terminal in its normal set: what follows is plain text again.
    EXPECT_EQ(testing_support::ReadTerminalOutput(bytes + "\x1b[25;80Hq").Code(80, 25), 'q');
    // Changes the cell again for the next case. Otherwise its first frame would already draw 0xCD
    // there, and the later change would be no change at all.
    screen.Set(0, 24, Cell{'a', 7});
  }
}

TEST_F(Frames, Cp437SendsTheScreensOwnBytes) {
  frames = TerminalFrames(FrameStyle{Charset::kCp437, {}, true});
  // The output of Begin and of the first frame is dropped, so the comparison below sees only the
  // cells set afterwards.
  frames.Begin();
  frames.Frame(screen);
  const uint8_t codes[] = {0xC9, 0xCD, 0x82, 0xFF, 0x9B, 0x01, 0x7F};
  for (int i = 0; i < 7; ++i) screen.Set(4 + i, 2, Cell{codes[i], 0x1E});
  // All seven cells share one colour and follow each other, so one move and one colour are enough.
  // "co^" is a literal of its own because 'c' is a hex digit and would be read as part of "\xFF".
  EXPECT_EQ(frames.Frame(screen),
            "\x1b[?25l\x1b[3;5H\x1b[0;93;44m"
            "\xC9\xCD\x82\xFF"
            "co^"  // CSI and the control codes as their nearest ASCII
            "\x1b[1;1H\x1b[?25h");
}

TEST_F(Frames, WithoutColourNoColourCodeIsSentAndEveryCharacterStays) {
  frames = TerminalFrames(FrameStyle{Charset::kUtf8, {}, false});
  FillWithEveryCode(screen);
  std::string bytes = frames.Begin();
  bytes += frames.Frame(screen);
  // A reset, written as "0" or with no parameter, is allowed; every other parameter would set a
  // colour or a style.
  for (const std::string& sgr : testing_support::SgrParameters(bytes))
    EXPECT_TRUE(sgr == "0" || sgr.empty()) << sgr;
  EXPECT_TRUE(ShowsScreen(bytes, screen, SameCode, false));
  // The cell held attribute 0x57 from the fill, so 0x4F is a real change that the frame has to
  // leave out.
  screen.Set(3, 3, Cell{screen.Get(3, 3).ch, 0x4F});
  EXPECT_EQ(frames.Frame(screen), "") << "a change of colour alone shows nothing";
  bytes += frames.End(screen);
  // A colour sequence starts with "\x1b[0;", so this covers End as well as the frames.
  EXPECT_EQ(bytes.find("\x1b[0;"), std::string::npos);
}

TEST(PlainText, TakesTheCharsetsGlyphs) {
  TextScreen screen;
  screen.Set(0, 0, Cell{'A', 0x1E});
  screen.Set(3, 2, Cell{0xC9, 7});
  screen.Set(4, 2, Cell{1, 7});
  screen.Set(5, 2, Cell{0x82, 7});
  screen.Set(6, 2, Cell{0xFF, 7});  // a blank, at the end of the row
  // Code 0xFF at the end of the row is dropped in all three charsets, including code page 437,
  // where it would have been sent as its own byte. Code 1 is a picture in UTF-8 but 'o' in the
  // other two.
  EXPECT_EQ(ScreenAsPlainText(screen, Charset::kUtf8), "A\n\n   \u2554\u263A\u00E9\n");
  EXPECT_EQ(ScreenAsPlainText(screen, Charset::kCp437), "A\n\n   \xC9o\x82\n");
  EXPECT_EQ(ScreenAsPlainText(screen, Charset::kAscii), "A\n\n   +oe\n");
}

TEST(OutputMode, LiveOnlyOnATerminalThatCanTakeTheScreen) {
  struct Case {
    bool isTerminal;
    const char* term;
    bool live;
  };
  // The output has to be a terminal and TERM has to name a usable type: "dumb", an empty value and
  // an unset one all rule out the live screen.
  const Case cases[] = {
      {true, "xterm-256color", true}, {true, "linux", true},   {true, "vt100", true},
      {true, "dumb", false},          {true, "", false},       {true, nullptr, false},
      {false, "xterm", false},        {false, nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScreenIsLive(c.isTerminal, c.term), c.live)
        << c.isTerminal << " " << (c.term ? c.term : "unset");
}

TEST(TerminalLineDrawing, FromTheTerminfoDatabase) {
  // The expected strings come from the terminfo database of the machine that runs the test, so it
  // needs entries for these terminals.
  const LineDrawing xterm = TerminalLineDrawing("xterm-256color");
  EXPECT_EQ(xterm.Enter(), "\x1b(0");
  EXPECT_EQ(xterm.Exit(), "\x1b(B");
  EXPECT_EQ(xterm.Draws('l'), 'l');
  const LineDrawing linux = TerminalLineDrawing("linux");
  // This terminal switches with 0x0E, which selects G1, so the set has to be put into G1 first;
  // that is what the enable string does.
  EXPECT_EQ(linux.Enable(), "\x1b)0");
  EXPECT_EQ(linux.Enter(), "\x0e");
  EXPECT_EQ(linux.Draws('q'), 'q');
  EXPECT_TRUE(TerminalLineDrawing("sun").Empty()) << "a terminal without the set";
  // An unknown or null type gives an empty set rather than an error, so box characters can fall
  // back to ASCII.
  EXPECT_TRUE(TerminalLineDrawing("no-such-terminal-type").Empty());
  EXPECT_TRUE(TerminalLineDrawing(nullptr).Empty());
}

TEST(LocaleCharset, FromTheEnvironmentWithTheProcessLocaleLeftAlone) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    Charset charset;
  };
  // LC_ALL outranks LC_CTYPE, which outranks LANG: "C" in LC_ALL gives ASCII although LANG names
  // UTF-8, and LC_CTYPE wins over a LANG of "C". The UTF-8 cases need the C.UTF-8 locale on the
  // machine.
  const Case cases[] = {
      {"C.UTF-8", nullptr, nullptr, Charset::kUtf8},          {"C", nullptr, "C.UTF-8", Charset::kAscii},
      {"POSIX", nullptr, nullptr, Charset::kAscii},           {nullptr, "C.UTF-8", "C", Charset::kUtf8},
      {nullptr, nullptr, "C.UTF-8", Charset::kUtf8},          {nullptr, nullptr, nullptr, Charset::kAscii},
      {nullptr, nullptr, "xx_YY.NOSUCHSET", Charset::kAscii},  // not installed: the C locale's
  };
  for (const auto& c : cases) {
    testing_support::ScopedEnv all("LC_ALL", c.lcAll), ctype("LC_CTYPE", c.lcCtype), lang("LANG", c.lang);
    EXPECT_EQ(LocaleCharset(), c.charset)
        << (c.lcAll ? c.lcAll : "") << "/" << (c.lcCtype ? c.lcCtype : "") << "/" << (c.lang ? c.lang : "");
    // With a null locale, setlocale only reports the current setting. A program starts in "C", so
    // any other answer means that LocaleCharset changed the process locale and did not put it
    // back.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  }
}

}  // namespace
}  // namespace platform
