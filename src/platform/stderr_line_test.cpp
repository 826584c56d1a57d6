#include "platform/stderr_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Whatever a board's file holds reaches the reader as text: no control byte, no raw code page
// 437 byte.
TEST(StderrLineTest, OneLineOfPlainText) {
  EXPECT_EQ(StderrLineText("C:\\BBS\\ not found."), "morvelan: C:\\BBS\\ not found.\n");
  EXPECT_EQ(StderrLineText("a\x1b[2Jb\r\nc\x7f"), "morvelan: a\\x1B[2Jb\\x0D\\x0Ac\\x7F\n");
  EXPECT_EQ(StderrLineText("\xC4\x81"), "morvelan: \xE2\x94\x80\xC3\xBC\n");
}

}  // namespace
}  // namespace platform
