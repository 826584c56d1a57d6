#pragma once
// The child output window: while a child runs, every byte of its console output is drawn inside
// one rectangle of the screen, in the window's one attribute, with a cursor of its own, wrapping
// at the right edge and scrolling at the bottom. On the host the bytes come from the child's
// pseudo-terminal rather than through interrupts; every byte goes through PutChar, so only
// bell, backspace, tab, line feed and carriage return act, and every other byte (escape sequences
// included) is drawn as its glyph.

#include <cstdint>
#include <string_view>

namespace childrun {

// Where a window lies: corners as column and row counted from 1, and its attribute
// (background * 16 + foreground).
struct WindowPlace {
  uint8_t x1 = 1;
  uint8_t y1 = 1;
  uint8_t x2 = 80;
  uint8_t y2 = 25;
  uint8_t attr = 7;
};

inline constexpr uint8_t kLightGreyOnBlack = 0x07;
// A child's window: the whole screen in light grey on black, as DOS leaves a program's console.
inline constexpr WindowPlace kWholeScreen{1, 1, 80, 25, kLightGreyOnBlack};

// Where the next character is drawn, counted from 0.
struct WindowCursor {
  uint8_t row = 0;
  uint8_t col = 0;
};

// Draws on platform::Screen(), the process's one screen.
class OutputWindow {
 public:
  // No bound is tested. The screen cursor is moved to the nearest cell inside the window and
  // becomes Cursor().
  void Place(const WindowPlace& place);

  const WindowCursor& Cursor() const { return cursor_; }

  // The start and the end of the capture: between them Output draws in the window.
  void Hook() { hooked_ = true; }
  void Unhook() { hooked_ = false; }

  // Bytes the child wrote to its console, drawn one by one through PutChar while hooked.
  void Output(std::string_view bytes);

  void PutChar(uint8_t c);
  // Writes c at the cursor in the window attribute and advances, wrapping and scrolling.
  void PutCell(uint8_t c);

 private:
  // Columns and rows counted from 0.
  struct Rectangle {
    uint8_t left = 0;
    uint8_t top = 0;
    uint8_t right = 79;
    uint8_t bottom = 24;
    uint8_t attr = kLightGreyOnBlack;
  };

  // PutChar without placing the screen's cursor: true when PutChar would place it.
  bool Put(uint8_t c);
  void MoveScreenCursor();
  void Scroll();
  void WriteCell(uint8_t c);

  Rectangle window_;
  WindowCursor cursor_;
  bool hooked_ = false;
};

}  // namespace childrun
