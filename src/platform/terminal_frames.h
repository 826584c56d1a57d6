#pragma once
// The bytes the terminal renderer sends, apart from where they go: terminal.cpp owns the one
// instance that writes to standard output, tests drive their own and read the bytes.

#include <array>
#include <string>

#include "platform/terminal_glyphs.h"
#include "platform/text_screen.h"

namespace platform {

// What the frames send for a cell: the glyphs' form and whether its colours are drawn.
struct FrameStyle {
  Charset charset = Charset::kUtf8;
  LineDrawing lineDrawing;  // kAscii: the terminal's line-drawing set; empty, none (+-| instead)
  bool colour = true;
};

class TerminalFrames {
 public:
  explicit TerminalFrames(FrameStyle style = {}) : style_(std::move(style)) {}

  // Autowrap off (writing the last cell must never scroll), colours reset, the line-drawing set
  // made available where the terminal needs that. The terminal's own screen is used, not the
  // alternate one, so the last frame stays after the run.
  std::string Begin();
  // The cells that differ from what the terminal shows, then the cursor; empty when nothing
  // changed. A frame after Begin or Invalidate clears the screen and draws every cell. Each frame
  // leaves the terminal in its normal character set, so a run that is killed between frames
  // leaves no line drawing behind.
  std::string Frame(const TextScreen& screen);
  // The final frame, then autowrap on, colours reset, the cursor shown in the user's shape and
  // left at the screen cursor's place.
  std::string End(const TextScreen& screen);
  // The terminal's content is unknown (after a resize): the next frame clears and draws it all.
  void Invalidate() { known_ = false; }
  // Rows 1..rows are drawn (24 on a terminal of 24 rows): the rest of the screen is never sent,
  // nor the cursor while it stands there. A change redraws everything.
  void SetRows(int rows) {
    if (rows != rows_) known_ = false;
    rows_ = rows;
  }

  // SGR for a DOS attribute: DOS palette order mapped to ANSI, 8..15 bright, blink ignored.
  static std::string Sgr(uint8_t attr);

 private:
  void AppendGlyph(std::string& out, uint8_t code);
  void LeaveLineDrawing(std::string& out);

  FrameStyle style_;
  bool inLineDrawing_ = false;
  std::array<Cell, TextScreen::kCells> shown_{};
  int rows_ = TextScreen::kRows;
  bool known_ = false;    // shown_ holds what the terminal shows
  int attr_ = -1;         // the SGR attribute in force, -1 unknown
  int cursorShape_ = -1;  // DECSCUSR code sent, -1 none
  Cursor sentCursor_;
  bool cursorKnown_ = false;
};

}  // namespace platform
