#pragma once
// Reading platform::Screen() back in tests, in the screen's own terms: columns 1..80, rows 1..25.

#include <cstdint>
#include <string>

#include "platform/text_screen.h"

namespace testing_support {

// The row's 80 characters with trailing blanks dropped.
inline std::string RowText(int row) {
  std::string text;
  for (int col = 0; col < platform::TextScreen::kColumns; ++col)
    text += static_cast<char>(platform::Screen().Get(col, row - 1).ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

inline uint8_t AttrAt(int col, int row) { return platform::Screen().Get(col - 1, row - 1).attr; }
inline uint8_t CharAt(int col, int row) { return platform::Screen().Get(col - 1, row - 1).ch; }

// The column at which a centred text of this length starts (the kit's 40 - n div 2).
inline int CentredColumn(const std::string& text) { return 40 - static_cast<int>(text.size()) / 2; }

}  // namespace testing_support
