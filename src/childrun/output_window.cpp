#include "childrun/output_window.h"

#include "platform/text_screen.h"

namespace childrun {
namespace {

constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
constexpr int kTabStop = 8;

}  // namespace

// Places the screen's cursor at the window's; its shape and visibility stay.
void OutputWindow::MoveScreenCursor() {
  platform::Cursor screenCursor = platform::Screen().GetCursor();
  screenCursor.col = cursor_.col;
  screenCursor.row = cursor_.row;
  platform::Screen().SetCursor(screenCursor);
}

void OutputWindow::Scroll() {
  platform::Screen().ScrollUp(window_.left, window_.top, window_.right, window_.bottom, window_.attr);
}

void OutputWindow::WriteCell(uint8_t c) {
  platform::Screen().Set(cursor_.col, cursor_.row, platform::Cell{c, window_.attr});
}

void OutputWindow::Place(const WindowPlace& place) {
  window_ = Rectangle{static_cast<uint8_t>(place.x1 - 1), static_cast<uint8_t>(place.y1 - 1),
                      static_cast<uint8_t>(place.x2 - 1), static_cast<uint8_t>(place.y2 - 1), place.attr};
  const platform::Cursor& at = platform::Screen().GetCursor();
  int row = at.row;
  int col = at.col;
  if (row < window_.top) row = window_.top;
  if (row > window_.bottom) row = window_.bottom;
  if (col < window_.left) col = window_.left;
  if (col > window_.right) col = window_.right;
  cursor_ = WindowCursor{static_cast<uint8_t>(row), static_cast<uint8_t>(col)};
  MoveScreenCursor();
}

void OutputWindow::Output(std::string_view bytes) {
  if (!hooked_) return;
  // The screen's cursor is placed once for the bytes: where PutChar one by one would leave it.
  bool moved = false;
  for (char c : bytes) moved = Put(static_cast<uint8_t>(c)) || moved;
  if (moved) MoveScreenCursor();
}

void OutputWindow::PutChar(uint8_t c) {
  if (Put(c)) MoveScreenCursor();
}

bool OutputWindow::Put(uint8_t c) {
  switch (c) {
    case kBell:  // makes no sound and takes no cell
      return false;
    case kBackspace:
      if (cursor_.col <= window_.left) return false;
      --cursor_.col;
      WriteCell(' ');
      return true;
    case kTab: {
      // Byte arithmetic, as the window's coordinates are bytes: 1 to 8 spaces.
      const auto spaces = static_cast<uint8_t>(
          static_cast<uint8_t>((cursor_.col - window_.left + kTabStop) & ~(kTabStop - 1)) + window_.left -
          cursor_.col);
      for (int i = 0; i < spaces; ++i) PutCell(' ');
      return spaces > 0;
    }
    case kLineFeed:
      if (cursor_.row >= window_.bottom) {
        Scroll();
        return false;
      }
      ++cursor_.row;
      return true;
    case kCarriageReturn:
      cursor_.col = window_.left;
      return true;
    default:
      PutCell(c);
      return true;
  }
}

void OutputWindow::PutCell(uint8_t c) {
  WriteCell(c);
  if (cursor_.col < window_.right) {
    ++cursor_.col;
  } else if (cursor_.row < window_.bottom) {
    cursor_.col = window_.left;
    ++cursor_.row;
  } else {
    Scroll();
    cursor_.col = window_.left;
    cursor_.row = window_.bottom;
  }
}

}  // namespace childrun
