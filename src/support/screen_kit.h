#pragma once
// The screen kit: every drawing operation the program uses, over platform::Screen(). Columns
// 1..80, rows 1..25; colours as foreground and background numbers 0..15. Text goes straight into
// the buffer and the cursor does not move. Positions past column 80 run on into the next row;
// cells before row 1 or after row 25 are not written.

#include <cstdint>
#include <string_view>

namespace support {

void PutText(int col, int row, int fg, int bg, std::string_view text);
// Starts a text of length n (cut to 80) at column 40 - n div 2; column 0 is the last cell of the
// row above.
void PutCentered(int row, int fg, int bg, std::string_view text);
void ClearBlock(int x1, int y1, int x2, int y2, int fg, int bg);
// Border on the rectangle's edge in style 0 spaces, 1 single, 2 double, 3 double vertical with
// single horizontal, 4 single vertical with double horizontal, any other value that character;
// then the inside cleared.
void DrawPanel(int x1, int y1, int x2, int y2, int fg, int bg, int style);
void PlaceCursor(int col, int row);
void ShowCursor();  // scan lines 6-7
void HideCursor();
// Slots 1..10 hold every cell and the cursor (position, shape, visibility). Failures are silent.
void SaveScreenSlot(int slot);
void RestoreScreenSlot(int slot);
void DropScreenSlot(int slot);

}  // namespace support
