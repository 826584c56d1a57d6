#include "platform/text_screen.h"

#include <algorithm>

namespace platform {
namespace {

// Cuts a block to the screen; false when nothing of it is left.
bool ClipToScreen(int& left, int& top, int& right, int& bottom) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, TextScreen::kColumns - 1);
  bottom = std::min(bottom, TextScreen::kRows - 1);
  return left <= right && top <= bottom;
}

}  // namespace

TextScreen::TextScreen() { cells_.fill(Cell{}); }

Cell TextScreen::Get(int col, int row) const {
  if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return Cell{};
  return cells_[row * kColumns + col];
}

void TextScreen::Set(int col, int row, Cell cell) {
  if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return;
  cells_[row * kColumns + col] = cell;
  Changed();
}

void TextScreen::SetCells(const std::array<Cell, kCells>& cells) {
  cells_ = cells;
  Changed();
}

void TextScreen::SetCursor(const Cursor& cursor) {
  cursor_ = cursor;
  cursor_.col = std::clamp(cursor_.col, 0, kColumns - 1);
  cursor_.row = std::clamp(cursor_.row, 0, kRows - 1);
  Changed();
}

void TextScreen::Fill(int left, int top, int right, int bottom, Cell cell) {
  if (!ClipToScreen(left, top, right, bottom)) return;
  for (int row = top; row <= bottom; ++row)
    std::fill(cells_.begin() + row * kColumns + left, cells_.begin() + row * kColumns + right + 1, cell);
  Changed();
}

void TextScreen::ScrollUp(int left, int top, int right, int bottom, uint8_t attr) {
  if (!ClipToScreen(left, top, right, bottom)) return;
  for (int row = top; row < bottom; ++row)
    for (int col = left; col <= right; ++col)
      cells_[row * kColumns + col] = cells_[(row + 1) * kColumns + col];
  for (int col = left; col <= right; ++col) cells_[bottom * kColumns + col] = Cell{' ', attr};
  Changed();
}

void TextScreen::ClearScreen() {
  cells_.fill(Cell{' ', kNormalAttribute});
  cursor_.col = 0;
  cursor_.row = 0;
  Changed();
}

void TextScreen::ClearToEndOfRow() {
  for (int col = cursor_.col; col < kColumns; ++col)
    cells_[cursor_.row * kColumns + col] = Cell{' ', kNormalAttribute};
  Changed();
}

void TextScreen::WriteConsole(std::string_view text) {
  auto lineFeed = [this] {
    if (cursor_.row < kRows - 1)
      ++cursor_.row;
    else
      ScrollUp(0, 0, kColumns - 1, kRows - 1, kNormalAttribute);
  };
  for (char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == '\r') {
      cursor_.col = 0;
    } else if (byte == '\n') {
      lineFeed();
    } else {
      cells_[cursor_.row * kColumns + cursor_.col] = Cell{byte, kNormalAttribute};
      if (++cursor_.col == kColumns) {
        cursor_.col = 0;
        lineFeed();
      }
    }
  }
  Changed();
}

TextScreen& Screen() {
  static TextScreen screen;
  return screen;
}

}  // namespace platform
