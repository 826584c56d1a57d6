/*
 * Sorts a terminal's size into a fit for the screen, from which come the number of rows to draw or
 * the note explaining why there is no live picture.
 */
#include "platform/terminal_fit.h"

#include <sys/ioctl.h>

#include "platform/text_screen.h"

namespace platform {

ScreenFit FitScreen(int columns, int rows) {
  if (columns <= 0 || rows <= 0) return ScreenFit::kWhole;
  // Comes after the unknown-size test, or 0 x 0 would count as too small. 80 x 24 passes; 79 x 50
  // does not.
  if (columns < TextScreen::kColumns || rows < TextScreen::kRows - 1) return ScreenFit::kTooSmall;
  return rows < TextScreen::kRows ? ScreenFit::kAllButLastRow : ScreenFit::kWhole;
}

int DrawnRows(ScreenFit fit) { return fit == ScreenFit::kAllButLastRow ? TextScreen::kRows - 1 : TextScreen::kRows; }

std::string TooSmallNote(std::string_view programName, int columns, int rows) {
  return std::string(programName) + ": the terminal is " + std::to_string(columns) + " x " + std::to_string(rows) +
         ", smaller than the " + std::to_string(TextScreen::kColumns) + " x " + std::to_string(TextScreen::kRows - 1) +
         " the screen needs; the final screen is printed as plain text.";
}

TerminalSize TerminalSizeOf(int fd) {
  winsize size{};
  // On failure both sizes are 0, which FitScreen takes as kWhole.
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

}  // namespace platform
