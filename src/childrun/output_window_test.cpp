#include "childrun/output_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_screen.h"

namespace childrun {
namespace {

using namespace std::string_literals;
using platform::Cell;
using platform::Screen;

constexpr Cell kBackground{'.', 0x70};

struct CellRun {
  int col;
  int row;
  std::string text;  // drawn in the window attribute from col, row on
};

struct WindowCase {
  const char* name;
  int x1, y1, x2, y2;      // window corners, counted from 1
  int startCol, startRow;  // screen cursor before Place, counted from 0
  std::string bytes;
  std::vector<CellRun> changed;  // every cell that differs from the background afterwards
  int endCol, endRow;
};

std::string Blank(int n) { return std::string(n, ' '); }

// The screen is filled with a background that no window output uses, so every stray write shows.
void FillBackground() {
  std::array<Cell, platform::TextScreen::kCells> cells;
  cells.fill(kBackground);
  Screen().SetCells(cells);
}

TEST(OutputWindowTest, BytesAreDrawnAsTheWindowRulesSay) {
  const std::vector<WindowCase> cases = {
      {"tab from the left edge", 1, 1, 80, 25, 0, 0, "A\tB", {{0, 0, "A       B"}}, 9, 0},
      {"tab after seven characters moves one column",
       1,
       1,
       80,
       25,
       0,
       0,
       "1234567\tX",
       {{0, 0, "1234567 X"}},
       9,
       0},
      {"tab on a tab stop moves eight",
       1,
       1,
       80,
       25,
       0,
       0,
       "12345678\tX",
       {{0, 0, "12345678" + Blank(8) + "X"}},
       17,
       0},
      {"tab in the last column wraps", 1, 1, 80, 25, 79, 2, "\tX", {{79, 2, " "}, {0, 3, "X"}}, 1, 3},
      {"backspace in the left column does nothing", 1, 1, 80, 25, 0, 3, "\b", {}, 0, 3},
      {"backspace erases the cell to the left and stays", 1, 1, 80, 25, 0, 3, "AB\b", {{0, 3, "A "}}, 1, 3},
      {"line feed mid-screen keeps the column", 1, 1, 80, 25, 4, 2, "X\nY", {{4, 2, "X"}, {5, 3, "Y"}}, 6, 3},
      {"line feed on the bottom row scrolls and keeps the column",
       1,
       1,
       80,
       25,
       5,
       24,
       "X\n",
       {{5, 23, "X"}, {0, 24, Blank(80)}},
       6,
       24},
      {"CR LF on the bottom row gives a fresh row at its first column",
       1,
       1,
       80,
       25,
       5,
       24,
       "X\r\nY",
       {{5, 23, "X"}, {0, 24, "Y" + Blank(79)}},
       1,
       24},
      {"the bottom right cell scrolls",
       1,
       1,
       80,
       25,
       79,
       24,
       "Z",
       {{79, 23, "Z"}, {0, 24, Blank(80)}},
       0,
       24},
      {"column 80 wraps to the next row", 1, 1, 80, 25, 78, 3, "abc", {{78, 3, "ab"}, {0, 4, "c"}}, 1, 4},
      {"bell takes no cell", 1, 1, 80, 25, 0, 0, "A\aB\a", {{0, 0, "AB"}}, 2, 0},
      {"escape sequences and other controls are glyphs",
       1,
       1,
       80,
       25,
       0,
       0,
       "\x1b[2J\f\0\x7f\xff"s,
       {{0, 0, "\x1b[2J\f\0\x7f\xff"s}},
       8,
       0},
      {"carriage return goes to the left column", 1, 1, 80, 25, 0, 6, "abc\rX", {{0, 6, "Xbc"}}, 1, 6},
      {"a cursor outside the window starts at the nearest cell",
       11,
       6,
       30,
       10,
       50,
       0,
       "A",
       {{29, 5, "A"}},
       10,
       6},
      {"tab stops count from the window's left column",
       11,
       6,
       30,
       10,
       10,
       5,
       "A\tB",
       {{10, 5, "A       B"}},
       19,
       5},
      {"tab past the window's right column wraps inside it",
       11,
       6,
       30,
       10,
       26,
       5,
       "\tX",
       {{26, 5, Blank(4)}, {10, 6, Blank(4) + "X"}},
       15,
       6},
      {"backspace stops at the window's left column", 11, 6, 30, 10, 10, 7, "A\b\b", {{10, 7, " "}}, 10, 7},
      {"a small window scrolls only its own rectangle",
       11,
       6,
       30,
       10,
       29,
       9,
       "Z",
       {{29, 8, "Z"}, {10, 9, Blank(20)}},
       10,
       9},
  };
  constexpr uint8_t kAttr = 0x1E;
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    FillBackground();
    Screen().SetCursor({.col = c.startCol, .row = c.startRow});
    OutputWindow window;
    window.Place({static_cast<uint8_t>(c.x1), static_cast<uint8_t>(c.y1), static_cast<uint8_t>(c.x2),
                  static_cast<uint8_t>(c.y2), kAttr});
    window.Hook();
    window.Output(c.bytes);
    window.Unhook();

    std::array<Cell, platform::TextScreen::kCells> expected;
    expected.fill(kBackground);
    for (const CellRun& run : c.changed)
      for (size_t i = 0; i < run.text.size(); ++i)
        expected[run.row * platform::TextScreen::kColumns + run.col + static_cast<int>(i)] =
            Cell{static_cast<uint8_t>(run.text[i]), kAttr};
    for (int row = 0; row < platform::TextScreen::kRows; ++row)
      for (int col = 0; col < platform::TextScreen::kColumns; ++col) {
        const Cell want = expected[row * platform::TextScreen::kColumns + col];
        const Cell got = Screen().Get(col, row);
        EXPECT_TRUE(got == want) << "cell " << col << "," << row << ": got " << int{got.ch} << "/"
                                 << int{got.attr} << ", want " << int{want.ch} << "/" << int{want.attr};
      }
    EXPECT_EQ(Screen().GetCursor().col, c.endCol);
    EXPECT_EQ(Screen().GetCursor().row, c.endRow);
    EXPECT_EQ(window.Cursor().col, c.endCol);
    EXPECT_EQ(window.Cursor().row, c.endRow);

    // The bytes one by one through PutChar leave the same screen and cursor as Output does.
    const std::array<Cell, platform::TextScreen::kCells> byOutput = Screen().Cells();
    const platform::Cursor outputCursor = Screen().GetCursor();
    FillBackground();
    Screen().SetCursor({.col = c.startCol, .row = c.startRow});
    OutputWindow oneByOne;
    oneByOne.Place({static_cast<uint8_t>(c.x1), static_cast<uint8_t>(c.y1), static_cast<uint8_t>(c.x2),
                    static_cast<uint8_t>(c.y2), kAttr});
    for (const char byte : c.bytes) oneByOne.PutChar(static_cast<uint8_t>(byte));
    EXPECT_TRUE(Screen().Cells() == byOutput);
    EXPECT_TRUE(Screen().GetCursor() == outputCursor);
  }
}

TEST(OutputWindowTest, OutputIsDrawnOnlyWhileHookedAndKeepsTheCursorShape) {
  FillBackground();
  Screen().SetCursor({.col = 0, .row = 0, .startLine = 12, .endLine = 13, .visible = true});
  OutputWindow window;
  window.Place(kWholeScreen);
  window.Output("before");
  EXPECT_TRUE(Screen().Get(0, 0) == kBackground);
  window.Hook();
  window.Output("ok");
  window.Unhook();
  window.Output("after");
  EXPECT_TRUE((Screen().Get(0, 0) == Cell{'o', 7}));
  EXPECT_TRUE((Screen().Get(1, 0) == Cell{'k', 7}));
  EXPECT_TRUE(Screen().Get(2, 0) == kBackground);
  const platform::Cursor& cursor = Screen().GetCursor();
  EXPECT_EQ(cursor.startLine, 12);
  EXPECT_EQ(cursor.endLine, 13);
}

}  // namespace
}  // namespace childrun
