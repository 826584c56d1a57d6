// Draws a known screen through the screen kit and the terminal renderer, for the tests that read
// the renderer's output back: every code 0..255 with the attribute of the same number from
// row 1 on, a double-line panel, the cursor at column 10 of row 20, then the end the program's
// own runs take. Arguments: "hidden" hides the cursor; "halt" ends through Halt(3);
// "--charset=SET" draws in SET as morvelan's option does.
#include <string_view>

#include "platform/runtime.h"
#include "platform/terminal.h"
#include "platform/text_screen.h"
#include "support/screen_kit.h"

int main(int argc, char** argv) {
  bool hidden = false, halt = false;
  platform::TerminalOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    hidden |= arg == "hidden";
    halt |= arg == "halt";
    if (arg.starts_with("--charset=")) options.charset = platform::CharsetNamed(arg.substr(10));
  }
  platform::StartTerminal(options);
  platform::Screen().ClearScreen();
  for (int code = 0; code < 256; ++code) {
    const char ch = static_cast<char>(code);
    support::PutText(code % 80 + 1, code / 80 + 1, code & 15, code >> 4, std::string_view(&ch, 1));
  }
  support::DrawPanel(20, 8, 60, 12, 11, 1, 2);
  support::PutCentered(10, 14, 1, "Probe");
  platform::FlushTerminal();
  support::PutText(1, 24, 7, 0, "last line");
  support::PlaceCursor(10, 20);
  if (hidden) support::HideCursor();
  if (halt) platform::Halt(3);
  platform::FinishTerminal();
  return 0;
}
