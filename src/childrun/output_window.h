#pragma once
// The child output window: while a child runs, every byte of its console output is drawn inside
// one rectangle of the screen, in the window's one attribute, with a cursor of its own, wrapping
// at the right edge and scrolling at the bottom. On the host the bytes come from the child's
// pseudo-terminal rather than through interrupts; every byte goes through WindowPutChar, so only
// bell, backspace, tab, line feed and carriage return act, and every other byte (escape sequences
// included) is drawn as its glyph.

#include <cstdint>
#include <string_view>

namespace childrun {

// Columns and rows counted from 0; the attribute is background * 16 + foreground.
struct OutputWindow {
  uint8_t left = 0;
  uint8_t top = 0;
  uint8_t right = 79;
  uint8_t bottom = 24;
  uint8_t attr = 7;
};

// Where the next character is drawn, counted from 0.
struct WindowCursor {
  uint8_t row = 0;
  uint8_t col = 0;
};

// Corners as column and row counted from 1; no bound is tested. The screen cursor is moved to the
// nearest cell inside the window and becomes WindowCursor.
void SetOutputWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t attr);

const WindowCursor& CurrentWindowCursor();

// The start and the end of the capture: between them ConsoleOutput draws in the window.
void HookConsoleOutput();
void UnhookConsoleOutput();

// Bytes the child wrote to its console, drawn one by one through WindowPutChar while hooked.
void ConsoleOutput(std::string_view bytes);

void WindowPutChar(uint8_t c);
// Writes c at the cursor in the window attribute and advances, wrapping and scrolling.
void WindowPutCell(uint8_t c);

}  // namespace childrun
