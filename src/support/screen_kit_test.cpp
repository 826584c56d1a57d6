#include "support/screen_kit.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_screen.h"

namespace support {
namespace {

using platform::Screen;

class ScreenKit : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    for (int slot = 1; slot <= 10; ++slot) DropScreenSlot(slot);
    Screen().ClearScreen();
    Screen().SetCursor(platform::Cursor{});
  }
  // 1-based, as the kit counts.
  static std::string Row(int row, int from = 1, int to = 80) {
    std::string out;
    for (int col = from; col <= to; ++col) out += static_cast<char>(Screen().Get(col - 1, row - 1).ch);
    return out;
  }
  static uint8_t Attr(int col, int row) { return Screen().Get(col - 1, row - 1).attr; }
};

TEST_F(ScreenKit, PutTextWritesAttributeAndLeavesCursor) {
  PlaceCursor(5, 5);
  PutText(3, 2, 14, 1, "Hi");
  EXPECT_EQ(Row(2, 1, 5), "  Hi ");
  EXPECT_EQ(Attr(3, 2), 0x1E);
  EXPECT_EQ(Attr(5, 2), 7);
  EXPECT_EQ(Screen().GetCursor().col, 4);
  EXPECT_EQ(Screen().GetCursor().row, 4);
}

TEST_F(ScreenKit, PutTextRunsOnIntoTheNextRowAndIsCutTo80) {
  PutText(78, 3, 7, 0, "ABCDE");
  EXPECT_EQ(Row(3, 78, 80), "ABC");
  EXPECT_EQ(Row(4, 1, 3), "DE ");

  PutText(1, 6, 7, 0, std::string(80, 'x') + "YZ");
  EXPECT_EQ(Row(6), std::string(80, 'x'));
  EXPECT_EQ(Row(7, 1, 2), "  ");
}

TEST_F(ScreenKit, TextOffTheScreenIsNotWritten) {
  PutText(79, 25, 7, 0, "ABCD");
  EXPECT_EQ(Row(25, 79, 80), "AB");
  EXPECT_EQ(Row(1, 1, 2), "  ");  // nothing wrapped round to the top
  PutText(1, 0, 7, 0, "Q");
  PutText(0, 1, 7, 0, "QR");
  EXPECT_EQ(Row(1, 1, 2), "R ");
}

TEST_F(ScreenKit, PutCentered) {
  PutCentered(5, 7, 0, "ABCD");  // 40 - 2
  EXPECT_EQ(Row(5, 37, 43), " ABCD  ");
  PutCentered(6, 7, 0, "ABC");  // 40 - 1
  EXPECT_EQ(Row(6, 38, 42), " ABC ");
}

TEST_F(ScreenKit, CenteredEightyCharactersStartAtColumnZero) {
  // Column 0 is the last cell of the row above; the text's last character is left out at 80.
  const std::string text = "<" + std::string(78, '-') + ">";
  PutCentered(10, 7, 0, text + "cut");
  EXPECT_EQ(Row(9, 80, 80), "<");
  EXPECT_EQ(Row(10, 1, 79), std::string(78, '-') + ">");
  EXPECT_EQ(Row(10, 80, 80), " ");
  PutCentered(1, 7, 0, text);  // on row 1 the first character falls off the screen
  EXPECT_EQ(Row(1, 1, 79), std::string(78, '-') + ">");
}

TEST_F(ScreenKit, ClearBlock) {
  for (int row = 1; row <= 25; ++row) PutText(1, row, 7, 0, std::string(80, '#'));
  ClearBlock(78, 2, 200, 3, 15, 4);
  EXPECT_EQ(Row(2, 76, 80), "##   ");
  EXPECT_EQ(Row(3, 76, 80), "##   ");
  EXPECT_EQ(Row(4, 1, 1), "#");  // x2 became 80; nothing ran on
  EXPECT_EQ(Attr(80, 3), 0x4F);
  ClearBlock(1, 6, 80, 5, 7, 0);  // y1 > y2: nothing
  EXPECT_EQ(Row(5), std::string(80, '#'));
  EXPECT_EQ(Row(6), std::string(80, '#'));
  // Off the top, the bottom and the left edge: only the cells on the screen, no row wrapped.
  ClearBlock(-3, 0, 2, 30, 7, 0);
  EXPECT_EQ(Row(1, 1, 3), "  #");
  EXPECT_EQ(Row(25, 1, 3), "  #");
  EXPECT_EQ(Row(24, 78, 80), "###");
}

TEST_F(ScreenKit, DrawPanelBorderStyles) {
  struct Case {
    int style;
    const char* top;     // corner, horizontal, corner
    const char* middle;  // vertical, inside, vertical
    const char* bottom;
  };
  const Case cases[] = {
      {0, "   ", "   ", "   "},
      {1, "\xDA\xC4\xBF", "\xB3 \xB3", "\xC0\xC4\xD9"},
      {2, "\xC9\xCD\xBB", "\xBA \xBA", "\xC8\xCD\xBC"},
      {3, "\xD6\xC4\xB7", "\xBA \xBA", "\xD3\xC4\xBD"},
      {4, "\xD5\xCD\xB8", "\xB3 \xB3", "\xD4\xCD\xBE"},
      {'*', "***", "* *", "***"},
  };
  for (const auto& c : cases) {
    for (int row = 1; row <= 4; ++row) PutText(1, row, 7, 0, "######");
    DrawPanel(2, 1, 4, 3, 11, 1, c.style);
    EXPECT_EQ(Row(1, 1, 5), std::string("#").append(c.top) + "#") << c.style;
    EXPECT_EQ(Row(2, 1, 5), std::string("#").append(c.middle) + "#") << c.style;
    EXPECT_EQ(Row(3, 1, 5), std::string("#").append(c.bottom) + "#") << c.style;
    EXPECT_EQ(Row(4, 1, 5), "#####") << c.style;
    EXPECT_EQ(Attr(2, 1), 0x1B);
    EXPECT_EQ(Attr(3, 2), 0x1B);
  }
}

TEST_F(ScreenKit, CursorShapeAndVisibility) {
  Screen().SetCursor(platform::Cursor{0, 0, 12, 13, true});
  HideCursor();
  EXPECT_FALSE(Screen().GetCursor().visible);
  PlaceCursor(1, 13);
  ShowCursor();
  EXPECT_EQ(Screen().GetCursor(), (platform::Cursor{0, 12, 6, 7, true}));
}

TEST_F(ScreenKit, SlotsKeepCellsAndCursor) {
  PutText(1, 1, 14, 1, "saved");
  PlaceCursor(10, 20);
  HideCursor();
  SaveScreenSlot(3);
  const auto cells = Screen().Cells();
  const auto cursor = Screen().GetCursor();

  Screen().ClearScreen();
  ShowCursor();
  RestoreScreenSlot(3);
  EXPECT_EQ(Screen().Cells(), cells);
  EXPECT_EQ(Screen().GetCursor(), cursor);

  Screen().ClearScreen();
  RestoreScreenSlot(3);  // the slot stays after a restore
  EXPECT_EQ(Row(1, 1, 5), "saved");

  DropScreenSlot(3);
  Screen().ClearScreen();
  RestoreScreenSlot(3);  // dropped: nothing happens
  EXPECT_EQ(Row(1, 1, 5), "     ");
}

TEST_F(ScreenKit, SlotFailuresAreSilent) {
  PutText(1, 1, 7, 0, "keep");
  for (int bad : {0, 11, -1}) {
    SaveScreenSlot(bad);
    RestoreScreenSlot(bad);
    DropScreenSlot(bad);
  }
  RestoreScreenSlot(5);  // never saved
  DropScreenSlot(5);
  EXPECT_EQ(Row(1, 1, 4), "keep");
  SaveScreenSlot(10);
  Screen().ClearScreen();
  RestoreScreenSlot(10);
  EXPECT_EQ(Row(1, 1, 4), "keep");
}

}  // namespace
}  // namespace support
