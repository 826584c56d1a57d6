#include "testing/expected_screen.h"

#include "platform/terminal_glyphs.h"

namespace testing_support {

std::string ExpectedScreen::PlainText() const {
  std::string out;
  std::string pending;
  for (std::string row : rows_) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    for (char c : row) pending += platform::Cp437ToUtf8(static_cast<uint8_t>(c));
    pending += '\n';
    if (!row.empty()) {
      out += pending;
      pending.clear();
    }
  }
  return out;
}

}  // namespace testing_support
