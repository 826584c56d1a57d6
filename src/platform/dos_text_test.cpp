#include "platform/dos_text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitDosLinesTest, LineEndsAndTheEndOfTheText) {
  struct Case {
    std::string_view bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\rtwo", {"one", "two"}},
      // A bare LF ends a line too, as Unix tools write them; mixed ends in one file work.
      {"one\ntwo\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"one\ntwo\r\nthree\rfour\n", {"one", "two", "three", "four"}},
      {"one\r\n\ntwo", {"one", "", "two"}},
      {"one\n\rtwo", {"one", "", "two"}},
      {"\n\n", {"", ""}},
      {"one\n\x1Atwo\n", {"one"}},
      {"\r\n\r\n", {"", ""}},
      {"one\r\r\ntwo", {"one", "", "two"}},
      {"one\r\n\x1Atwo\r\n", {"one"}},
      {"on\x1A"
       "e\r\ntwo",
       {"on"}},
      {"\x1A", {}},
      {std::string_view("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitDosLines(c.bytes, 80), c.lines) << c.bytes;
}

TEST(SplitDosLinesTest, LongLinesAreCutAndTheirRestSkipped) {
  EXPECT_EQ(SplitDosLines("abcdefgh\r\nxy\r\nabcd", 4), (Lines{"abcd", "xy", "abcd"}));
  // The skipped rest still ends the text at a Ctrl-Z.
  EXPECT_EQ(SplitDosLines("abcdef\x1Agh\r\nxy", 3), (Lines{"abc"}));
  EXPECT_EQ(SplitDosLines("abc\r\n", 0), (Lines{""}));
  EXPECT_EQ(SplitDosLines("abcdefgh\nxy\nabcdefgh\rz\n", 4), (Lines{"abcd", "xy", "abcd", "z"}));
}

}  // namespace
}  // namespace platform
