#include "support/date_stamp.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(DateStampTest, DayNumbersOfDateTexts) {
  struct Case {
    const char* dateText;
    uint16_t day;
  };
  const Case cases[] = {
      {"01/01/85", 0},
      {"03/15/95", 3725},
      {"02/29/96", 4076},  // the leap day counts itself
      {"03/01/96", 4077},  // from March on the leap day is added
      {"12/31/99", 5477},
      // Two-digit years below 85 are this century's: 2000 is a leap year, 1900 would not be.
      {"01/01/00", 5478},
      {"03/01/00", 5478 + 60},
      {"12/22/26", 15330},
      {"12/31/84", 36524},
  };
  for (const Case& c : cases) EXPECT_EQ(DayNumberOf(c.dateText), c.day) << c.dateText;
}

TEST(DateStampTest, FourDigitYearsBefore1985GiveZero) {
  EXPECT_EQ(DaysSince1985(12, 31, 1984), 0);
  EXPECT_EQ(DaysSince1985(6, 1, 1900), 0);
  EXPECT_EQ(DaysSince1985(3, 15, 1995), 3725);
  EXPECT_EQ(DaysSince1985(1, 1, 2000), 5478);
  EXPECT_EQ(DaysSince1985(3, 1, 2100) - DaysSince1985(2, 28, 2100), 1);  // a century, not a leap year
}

TEST(DateStampTest, TodayTextIsMonthDayTwoDigitYear) {
  EXPECT_EQ(TodayText({1995, 3, 15}), "03/15/95");
  EXPECT_EQ(TodayText({2007, 12, 1}), "12/01/07");
  EXPECT_EQ(TodayText({2000, 1, 9}), "01/09/00");
}

TEST(DateStampTest, HelperEdges) {
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(12), "12");
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(123), "123");
  EXPECT_EQ(TextToWord("07"), 7);
  EXPECT_EQ(TextToWord(""), 0);
  EXPECT_EQ(TextToWord("x1"), 0);
}

}  // namespace
}  // namespace support
