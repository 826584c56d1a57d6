#pragma once
// How the 80 x 25 screen fits the user's terminal. A terminal of 80 x 24 (the common default)
// shows rows 1 to 24 and never row 25; a smaller one is not drawn on at all (the run gives the
// plain final screen, as for output that is not a terminal), since cut rows and columns would
// garble the picture.

#include <string>
#include <string_view>

namespace platform {

enum class ScreenFit { kWhole, kAllButLastRow, kTooSmall };

// columns or rows 0: the size is unknown, and taken as big enough.
ScreenFit FitScreen(int columns, int rows);
// The rows of the screen drawn for a fit that is not kTooSmall: 25 or 24.
int DrawnRows(ScreenFit fit);
// The line (no line end) for standard error that says why a terminal gets no live screen.
std::string TooSmallNote(std::string_view programName, int columns, int rows);

struct TerminalSize {
  int columns = 0;  // 0 when the terminal does not say
  int rows = 0;
};
TerminalSize TerminalSizeOf(int fd);

}  // namespace platform
