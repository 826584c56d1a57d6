/*
 * Checks the parser with one list that mixes good and malformed items, then with a null pointer
 * and an empty text.
 */
#include "testing/free_space_variable.h"

#include <gtest/gtest.h>

namespace {

using testing_support::ParseFreeSpaceVariable;

TEST(FreeSpaceVariableTest, LettersInEitherCaseAndWholeNumbersOnly) {
  EXPECT_EQ(ParseFreeSpaceVariable("d=1000,E=9999999999,x=5,C=abc,U=-1,=7,Q=,F=12k"),
            (std::map<int, int64_t>{{4, 1000}, {5, 9999999999}, {21, -1}, {24, 5}}));
  EXPECT_TRUE(ParseFreeSpaceVariable(nullptr).empty());
  EXPECT_TRUE(ParseFreeSpaceVariable("").empty());
}

}  // namespace
