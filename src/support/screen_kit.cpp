#include "support/screen_kit.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "platform/text_screen.h"

namespace support {
namespace {

using platform::Cell;
using platform::Screen;
using platform::TextScreen;

uint8_t Attribute(int fg, int bg) { return static_cast<uint8_t>(((bg & 15) << 4) | (fg & 15)); }

// A cell by its place in the buffer, so column 0 is the last cell of the row above and column 81
// the first of the next; cells outside the buffer are not written.
void PutLinear(int col, int row, Cell cell) {
  const int index = (row - 1) * TextScreen::kColumns + (col - 1);
  if (index < 0 || index >= TextScreen::kCells) return;
  Screen().Set(index % TextScreen::kColumns, index / TextScreen::kColumns, cell);
}

// A cell on the screen proper; off-screen positions are dropped.
void PutClipped(int col, int row, Cell cell) {
  if (col < 1 || col > TextScreen::kColumns || row < 1 || row > TextScreen::kRows) return;
  Screen().Set(col - 1, row - 1, cell);
}

struct Border {
  uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

Border BorderOf(int style) {
  switch (style) {
    case 0:
      return {' ', ' ', ' ', ' ', ' ', ' '};
    case 1:
      return {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};
    case 2:
      return {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
    case 3:
      return {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA};
    case 4:
      return {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3};
    default: {
      const auto c = static_cast<uint8_t>(style);
      return {c, c, c, c, c, c};
    }
  }
}

constexpr int kSlots = 10;

struct Slot {
  std::array<Cell, TextScreen::kCells> cells;
  platform::Cursor cursor;
};

std::array<std::unique_ptr<Slot>, kSlots>& Slots() {
  static std::array<std::unique_ptr<Slot>, kSlots> slots;
  return slots;
}

std::unique_ptr<Slot>* SlotAt(int slot) {
  if (slot < 1 || slot > kSlots) return nullptr;
  return &Slots()[slot - 1];
}

}  // namespace

void PutText(int col, int row, int fg, int bg, std::string_view text) {
  const uint8_t attr = Attribute(fg, bg);
  const std::string_view cut = text.substr(0, TextScreen::kColumns);
  for (std::size_t i = 0; i < cut.size(); ++i)
    PutLinear(col + static_cast<int>(i), row, Cell{static_cast<uint8_t>(cut[i]), attr});
}

void PutCentered(int row, int fg, int bg, std::string_view text) {
  const auto length = static_cast<int>(std::min<std::size_t>(text.size(), TextScreen::kColumns));
  PutText(40 - length / 2, row, fg, bg, text);
}

void ClearBlock(int x1, int y1, int x2, int y2, int fg, int bg) {
  Screen().Fill(x1 - 1, y1 - 1, x2 - 1, y2 - 1, Cell{' ', Attribute(fg, bg)});
}

void DrawPanel(int x1, int y1, int x2, int y2, int fg, int bg, int style) {
  const uint8_t attr = Attribute(fg, bg);
  const Border b = BorderOf(style);
  for (int col = x1 + 1; col < x2; ++col) {
    PutClipped(col, y1, Cell{b.horizontal, attr});
    PutClipped(col, y2, Cell{b.horizontal, attr});
  }
  for (int row = y1 + 1; row < y2; ++row) {
    PutClipped(x1, row, Cell{b.vertical, attr});
    PutClipped(x2, row, Cell{b.vertical, attr});
  }
  PutClipped(x1, y1, Cell{b.topLeft, attr});
  PutClipped(x2, y1, Cell{b.topRight, attr});
  PutClipped(x1, y2, Cell{b.bottomLeft, attr});
  PutClipped(x2, y2, Cell{b.bottomRight, attr});
  ClearBlock(x1 + 1, y1 + 1, x2 - 1, y2 - 1, fg, bg);
}

void PlaceCursor(int col, int row) {
  platform::Cursor cursor = Screen().GetCursor();
  cursor.col = col - 1;
  cursor.row = row - 1;
  Screen().SetCursor(cursor);
}

void ShowCursor() {
  platform::Cursor cursor = Screen().GetCursor();
  cursor.startLine = 6;
  cursor.endLine = 7;
  cursor.visible = true;
  Screen().SetCursor(cursor);
}

void HideCursor() {
  platform::Cursor cursor = Screen().GetCursor();
  cursor.visible = false;
  Screen().SetCursor(cursor);
}

void SaveScreenSlot(int slot) {
  auto* place = SlotAt(slot);
  if (!place) return;
  if (!*place) {
    place->reset(new (std::nothrow) Slot);
    if (!*place) return;
  }
  (*place)->cells = Screen().Cells();
  (*place)->cursor = Screen().GetCursor();
}

void RestoreScreenSlot(int slot) {
  auto* place = SlotAt(slot);
  if (!place || !*place) return;
  Screen().SetCells((*place)->cells);
  Screen().SetCursor((*place)->cursor);
}

void DropScreenSlot(int slot) {
  if (auto* place = SlotAt(slot)) place->reset();
}

}  // namespace support
