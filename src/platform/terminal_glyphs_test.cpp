/*
 * Checks the lookup tables and the terminfo parser without any terminal. Small sets of cases pin
 * chosen values, and loops over all 256 codes check rules that must hold for the whole table, such
 * as printable ASCII only. The ASCII and line-drawing tables are also checked against each other,
 * since they are kept separately and must agree on each box character's shape.
 */
#include "platform/terminal_glyphs.h"

#include <gtest/gtest.h>

#include <string_view>

namespace platform {
namespace {

// The cast keeps bytes from 0x80 up from counting as below 0x20 where char is signed. 0x9B is not
// caught here, so tests have to check it by value.
bool IsControlByte(char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; }

TEST(Charsets, OptionNamesAndLocaleCharacterSets) {
  EXPECT_EQ(CharsetNamed("utf-8"), Charset::kUtf8);
  EXPECT_EQ(CharsetNamed("UTF-8"), Charset::kUtf8);
  EXPECT_EQ(CharsetNamed("cp437"), Charset::kCp437);
  EXPECT_EQ(CharsetNamed("ASCII"), Charset::kAscii);
  // The trailing space in "utf-8 " shows that names are not trimmed.
  for (std::string_view bad : {"", "latin1", "utf-8 ", "437x"})
    EXPECT_EQ(CharsetNamed(bad), std::nullopt) << bad;

  struct Case {
    const char* codeset;
    Charset charset;
  };
  // "ibm-437" and "utf8" show that punctuation and case do not count. "CP850" shows that another
  // DOS code page is not taken for 437.
  const Case cases[] = {
      {"UTF-8", Charset::kUtf8},
      {"utf8", Charset::kUtf8},
      {"IBM437", Charset::kCp437},
      {"CP437", Charset::kCp437},
      {"ibm-437", Charset::kCp437},
      {"CSPC8CODEPAGE437", Charset::kCp437},
      {"ANSI_X3.4-1968", Charset::kAscii},  // the C and POSIX locales
      {"ISO-8859-1", Charset::kAscii},
      {"ISO-8859-15", Charset::kAscii},
      {"KOI8-R", Charset::kAscii},
      {"CP850", Charset::kAscii},
      {"", Charset::kAscii},
  };
  for (const auto& c : cases) EXPECT_EQ(CharsetOfCodeset(c.codeset), c.charset) << c.codeset;
}

TEST(NearestAscii, EveryCodeIsPrintableAsciiAndAsciiStaysItself) {
  for (int code = 0; code < 256; ++code) {
    const char c = NearestAscii(static_cast<uint8_t>(code));
    // Both bounds are needed: a byte above 127 fails the first where char is signed and the second
    // where it is not.
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << code;
    if (code >= 0x20 && code <= 0x7E) {
      EXPECT_EQ(c, code);
    }
  }
  struct Case {
    uint8_t code;
    char ascii;
  };
  // The samples cover each kind of replacement: pictures for control codes, accented letters,
  // currency, shades, single and double lines, Greek letters and the no-break space at 0xFF.
  const Case cases[] = {
      {0, ' '},    {1, 'o'},    {0x10, '>'}, {0x18, '^'}, {0x19, 'v'}, {0x1B, '<'}, {0x7F, '^'},
      {0x80, 'C'}, {0x81, 'u'}, {0x82, 'e'}, {0x8E, 'A'}, {0x90, 'E'}, {0x94, 'o'}, {0x9A, 'U'},
      {0x9B, 'c'}, {0x9C, 'L'}, {0xA4, 'n'}, {0xA5, 'N'}, {0xA8, '?'}, {0xAE, '<'}, {0xB1, ':'},
      {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'}, {0xCD, '-'}, {0xC9, '+'}, {0xCE, '+'}, {0xDA, '+'},
      {0xDB, '#'}, {0xE1, 's'}, {0xE3, 'p'}, {0xF1, '+'}, {0xF8, 'o'}, {0xFD, '2'}, {0xFF, ' '},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestAscii(c.code), c.ascii) << int(c.code);
}

TEST(LineDrawingCode, EveryBoxCharacterHasItsShapeInTheVt100Set) {
  struct Case {
    uint8_t code;
    char vt100;
  };
  // Double and mixed lines take the single line of the same shape.
  const Case cases[] = {
      {0xDA, 'l'}, {0xBF, 'k'}, {0xC0, 'm'}, {0xD9, 'j'}, {0xC4, 'q'}, {0xB3, 'x'}, {0xC9, 'l'}, {0xBB, 'k'},
      {0xC8, 'm'}, {0xBC, 'j'}, {0xCD, 'q'}, {0xBA, 'x'}, {0xD5, 'l'}, {0xB7, 'k'}, {0xD3, 'm'}, {0xBE, 'j'},
      {0xC3, 't'}, {0xB9, 'u'}, {0xC1, 'v'}, {0xCB, 'w'}, {0xC5, 'n'}, {0xCE, 'n'}, {0xD8, 'n'}, {0xD7, 'n'},
  };
  for (const auto& c : cases) EXPECT_EQ(LineDrawingCode(c.code), c.vt100) << int(c.code);
  for (int code = 0; code < 256; ++code) {
    const char vt100 = LineDrawingCode(static_cast<uint8_t>(code));
    // 0xB3 and 0xDA are the first and last codes of the line-drawing table, so a table that is too
    // short or too long fails here.
    const bool box = code >= 0xB3 && code <= 0xDA;
    EXPECT_EQ(vt100 != 0, box) << code;
    if (!box) continue;
    // These eleven letters are the four corners, the crossing, the four tees and the two straight
    // lines.
    EXPECT_NE(std::string_view("jklmnqtuvwx").find(vt100), std::string_view::npos) << code;
    // Without a line-drawing set the same shape in ASCII.
    EXPECT_EQ(NearestAscii(static_cast<uint8_t>(code)), vt100 == 'q'   ? '-'
                                                        : vt100 == 'x' ? '|'
                                                                       : '+')
        << code;
  }
}

TEST(Cp437Byte, TheCodesOwnByteUnlessATerminalWouldTakeItAsAControl) {
  for (int code = 0; code < 256; ++code) {
    const char byte = Cp437Byte(static_cast<uint8_t>(code));
    const bool control = code < 0x20 || code == 0x7F || code == 0x9B;  // 0x9B: CSI
    // This comparison is what covers 0x9B: it expects 'c' there, while IsControlByte would let the
    // raw byte pass.
    EXPECT_EQ(byte, control ? NearestAscii(static_cast<uint8_t>(code)) : static_cast<char>(code)) << code;
    EXPECT_FALSE(IsControlByte(byte)) << code;
  }
}

// Each character is paired with itself, so inside the set the terminal draws a shape from the
// VT100 letter unchanged.
constexpr const char* kXtermAcsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";

TEST(LineDrawingSet, ReadFromTerminfoStrings) {
  const LineDrawing xterm = LineDrawing::FromTerminfo(kXtermAcsc, "\x1b(0", "\x1b(B", nullptr);
  EXPECT_FALSE(xterm.Empty());
  EXPECT_EQ(xterm.Draws('q'), 'q');
  EXPECT_EQ(xterm.Draws('l'), 'l');
  EXPECT_EQ(xterm.Draws('A'), 0);
  EXPECT_EQ(xterm.Enter(), "\x1b(0");
  EXPECT_EQ(xterm.Exit(), "\x1b(B");
  EXPECT_EQ(xterm.Enable(), "");

  // Padding is for the terminal's own speed, not part of the sequence.
  const LineDrawing vt220 = LineDrawing::FromTerminfo(kXtermAcsc, "\x1b(0$<2>", "\x1b(B$<4>", "\x1b)0");
  EXPECT_EQ(vt220.Enter(), "\x1b(0");
  EXPECT_EQ(vt220.Exit(), "\x1b(B");
  EXPECT_EQ(vt220.Enable(), "\x1b)0");

  // A console that draws lines with its own 8-bit codes needs no switch; a control byte in its
  // table is never sent.
  const LineDrawing cons = LineDrawing::FromTerminfo("-\x18q\xC4x\xB3", nullptr, nullptr, nullptr);
  EXPECT_FALSE(cons.Empty());
  EXPECT_EQ(cons.Draws('q'), '\xC4');
  EXPECT_EQ(cons.Draws('-'), 0);
  EXPECT_EQ(cons.Enter(), "");

  // Switching strings alone do not make a set: with acsc null or empty there is nothing to draw,
  // so the result is empty.
  EXPECT_TRUE(LineDrawing::FromTerminfo(nullptr, "\x1b(0", "\x1b(B", nullptr).Empty());
  EXPECT_TRUE(LineDrawing::FromTerminfo("", "\x1b(0", "\x1b(B", nullptr).Empty());
  EXPECT_TRUE(LineDrawing::FromTerminfo(kXtermAcsc, "\x1b(0", nullptr, nullptr).Empty())
      << "no way out of it";
  // "qq" is a full pair and is kept; the 'x' after it has no partner and is ignored.
  EXPECT_EQ(LineDrawing::FromTerminfo("qqx", "\x0e", "\x0f", nullptr).Draws('x'), 0)
      << "an unpaired last byte";
}

}  // namespace
}  // namespace platform
