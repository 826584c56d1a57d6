#pragma once
// The 80 x 25 text screen: cells of a code page 437 character and an attribute byte
// (background * 16 + foreground), and a cursor, like a colour adapter's buffer. The screen kit
// (support/screen_kit.h) and the console operations below are the only writers; the terminal
// renderer (terminal.h) shows it.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

struct Cursor {
  int col = 0;            // 0..79
  int row = 0;            // 0..24
  uint8_t startLine = 6;  // cursor shape, scan lines
  uint8_t endLine = 7;
  bool visible = true;
  bool operator==(const Cursor&) const = default;
};

class TextScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kCells = kColumns * kRows;
  static constexpr uint8_t kNormalAttribute = 7;

  TextScreen();

  // 0-based; out-of-range positions read as a blank and are not written.
  Cell Get(int col, int row) const;
  void Set(int col, int row, Cell cell);
  const std::array<Cell, kCells>& Cells() const { return cells_; }
  void SetCells(const std::array<Cell, kCells>& cells);

  const Cursor& GetCursor() const { return cursor_; }
  void SetCursor(const Cursor& cursor);

  // Every cell of the rectangle (columns and rows from 0, clipped to the screen) set to cell, told
  // as one change, so a renderer never shows a block half filled.
  void Fill(int left, int top, int right, int bottom, Cell cell);

  // Moves the rectangle's rows up by one; the new bottom row is blank in attr.
  void ScrollUp(int left, int top, int right, int bottom, uint8_t attr);

  // Console operations, in the normal attribute (blink bit clear):
  void ClearScreen();      // all blank, cursor home
  void ClearToEndOfRow();  // from the cursor to column 80
  // Console text at the cursor: CR to column 1, LF one row down (scrolling at the bottom), every
  // other byte drawn and the cursor advanced, wrapping at column 80.
  void WriteConsole(std::string_view text);

  // Called after every change; the renderer hooks in here to refresh at its own pace.
  void SetChangeListener(std::function<void()> listener) { listener_ = std::move(listener); }
  void Changed() const {
    if (listener_) listener_();
  }

 private:
  std::array<Cell, kCells> cells_;
  Cursor cursor_;
  std::function<void()> listener_;
};

// The program's one screen.
TextScreen& Screen();

}  // namespace platform
