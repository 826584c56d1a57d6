#pragma once
// Reading platform::Screen() back in tests, in the screen's own terms: columns 1..80, rows 1..25.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text_screen.h"

namespace testing_support {

inline uint8_t AttrAt(int col, int row) { return platform::Screen().Get(col - 1, row - 1).attr; }
inline uint8_t CharAt(int col, int row) { return platform::Screen().Get(col - 1, row - 1).ch; }

// length characters from col, row on (running on into the next row past column 80).
inline std::string TextAt(int col, int row, std::size_t length) {
  std::string text;
  for (int pos = (row - 1) * 80 + col - 1; text.size() < length; ++pos)
    text += static_cast<char>(CharAt(pos % 80 + 1, pos / 80 + 1));
  return text;
}

// The row's 80 characters with trailing blanks dropped.
inline std::string RowText(int row) {
  std::string text = TextAt(1, row, 80);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The column at which a centred text of this length starts (the kit's 40 - n div 2).
inline int CentredColumn(std::string_view text) { return 40 - static_cast<int>(text.size()) / 2; }

// The text stands centred on the row, every character in fg on bg; cells around it are not
// looked at.
inline ::testing::AssertionResult Centred(int row, std::string_view text, int fg, int bg = 0) {
  const int col = CentredColumn(text);
  const std::string found = TextAt(col, row, text.size());
  if (found != text)
    return ::testing::AssertionFailure() << "row " << row << " col " << col << " holds '" << found << "'";
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    const int pos = (row - 1) * 80 + col - 1 + i;
    const int attr = AttrAt(pos % 80 + 1, pos / 80 + 1);
    if (attr != bg * 16 + fg)
      return ::testing::AssertionFailure() << "row " << row << " col " << col + i << " attribute " << attr;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testing_support
