// Placeholder until the renderer lands: the screen is printed as plain text at the end.
#include "platform/terminal.h"

#include <unistd.h>

namespace platform {

void StartTerminal() {}
void FlushTerminal() {}

void FinishTerminal() {
  static bool finished = false;
  if (finished) return;
  finished = true;
  const std::string text = ScreenAsPlainText(Screen());
  [[maybe_unused]] auto n = write(STDOUT_FILENO, text.data(), text.size());
}

bool TerminalIsLive() { return false; }

std::string Cp437ToUtf8(uint8_t code) { return std::string(1, static_cast<char>(code < 128 ? code : '?')); }

std::string ScreenAsPlainText(const TextScreen& screen) {
  std::string out;
  std::string pending;
  for (int row = 0; row < TextScreen::kRows; ++row) {
    std::string line;
    for (int col = 0; col < TextScreen::kColumns; ++col) line += Cp437ToUtf8(screen.Get(col, row).ch);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    pending += line + "\n";
    if (!line.empty()) {
      out += pending;
      pending.clear();
    }
  }
  return out;
}

}  // namespace platform
