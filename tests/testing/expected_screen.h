#pragma once
// The screen a test expects, built the way the program draws it, and given as the plain text
// that a run whose standard output is not a terminal prints at its end: code page 437 glyphs in
// UTF-8, trailing blanks and trailing empty rows dropped. Columns 1..80, rows 1..25.

#include <array>
#include <string>
#include <string_view>

namespace testing_support {

class ExpectedScreen {
 public:
  ExpectedScreen() { rows_.fill(std::string(80, ' ')); }

  // Text from col on, cut at column 80 (a test that wants the run-on writes the next row).
  ExpectedScreen& Put(int col, int row, std::string_view text) {
    std::string& cells = rows_.at(static_cast<std::size_t>(row - 1));
    for (std::size_t i = 0; i < text.size() && col - 1 + static_cast<int>(i) < 80; ++i)
      cells[static_cast<std::size_t>(col - 1) + i] = text[i];
    return *this;
  }
  ExpectedScreen& Centre(int row, std::string_view text) {
    return Put(40 - static_cast<int>(text.size()) / 2, row, text);
  }
  // A single-line frame (border style 1) with a blank inside.
  ExpectedScreen& Panel(int x1, int y1, int x2, int y2) {
    for (int row = y1; row <= y2; ++row) {
      const bool edge = row == y1 || row == y2;
      std::string line(static_cast<std::size_t>(x2 - x1 + 1), edge ? '\xC4' : ' ');
      line.front() = row == y1 ? '\xDA' : row == y2 ? '\xC0' : '\xB3';
      line.back() = row == y1 ? '\xBF' : row == y2 ? '\xD9' : '\xB3';
      Put(x1, row, line);
    }
    return *this;
  }
  ExpectedScreen& ClearRow(int row) {
    rows_.at(static_cast<std::size_t>(row - 1)) = std::string(80, ' ');
    return *this;
  }

  // The plain text, each character through the program's own code page 437 table.
  std::string PlainText() const;

 private:
  std::array<std::string, 25> rows_;
};

}  // namespace testing_support
