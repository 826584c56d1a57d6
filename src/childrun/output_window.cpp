#include "childrun/output_window.h"

#include "platform/text_screen.h"

namespace childrun {
namespace {

OutputWindow window;
WindowCursor cursor;
bool hooked = false;

// Places the screen's cursor at WindowCursor; its shape and visibility stay.
void SetCursor() {
  platform::Cursor screenCursor = platform::Screen().GetCursor();
  screenCursor.col = cursor.col;
  screenCursor.row = cursor.row;
  platform::Screen().SetCursor(screenCursor);
}

void Scroll() {
  platform::Screen().ScrollUp(window.left, window.top, window.right, window.bottom, window.attr);
}

void WriteCell(uint8_t c) { platform::Screen().Set(cursor.col, cursor.row, platform::Cell{c, window.attr}); }

}  // namespace

void SetOutputWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t attr) {
  window = OutputWindow{static_cast<uint8_t>(x1 - 1), static_cast<uint8_t>(y1 - 1),
                        static_cast<uint8_t>(x2 - 1), static_cast<uint8_t>(y2 - 1), attr};
  const platform::Cursor& at = platform::Screen().GetCursor();
  int row = at.row;
  int col = at.col;
  if (row < window.top) row = window.top;
  if (row > window.bottom) row = window.bottom;
  if (col < window.left) col = window.left;
  if (col > window.right) col = window.right;
  cursor = WindowCursor{static_cast<uint8_t>(row), static_cast<uint8_t>(col)};
  SetCursor();
}

const WindowCursor& CurrentWindowCursor() { return cursor; }

void HookConsoleOutput() { hooked = true; }
void UnhookConsoleOutput() { hooked = false; }

void ConsoleOutput(std::string_view bytes) {
  if (!hooked) return;
  for (char c : bytes) WindowPutChar(static_cast<uint8_t>(c));
}

void WindowPutChar(uint8_t c) {
  switch (c) {
    case 7:  // the bell makes no sound and takes no cell
      break;
    case 8:
      if (cursor.col > window.left) {
        --cursor.col;
        SetCursor();
        WriteCell(' ');
      }
      break;
    case 9: {
      // Byte arithmetic, as the window's coordinates are bytes: 1 to 8 spaces.
      const auto spaces = static_cast<uint8_t>(static_cast<uint8_t>((cursor.col - window.left + 8) & 0xF8) +
                                               window.left - cursor.col);
      for (int i = 0; i < spaces; ++i) {
        WindowPutCell(' ');
        SetCursor();
      }
      break;
    }
    case 10:
      if (cursor.row < window.bottom) {
        ++cursor.row;
        SetCursor();
      } else {
        Scroll();
      }
      break;
    case 13:
      cursor.col = window.left;
      SetCursor();
      break;
    default:
      WindowPutCell(c);
      SetCursor();
      break;
  }
}

void WindowPutCell(uint8_t c) {
  WriteCell(c);
  if (cursor.col < window.right) {
    ++cursor.col;
  } else if (cursor.row < window.bottom) {
    cursor.col = window.left;
    ++cursor.row;
  } else {
    Scroll();
    cursor.col = window.left;
    cursor.row = window.bottom;
  }
}

}  // namespace childrun
