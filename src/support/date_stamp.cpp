#include "support/date_stamp.h"

#include <array>

#include "platform/runtime.h"
#include "support/text.h"

namespace support {
namespace {

constexpr std::array<uint8_t, 12> kMonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int kEpochYear = 1985;

int FullYear(int year) {
  // The date text keeps two digits; 85..99 are the board's first years, the rest this century.
  if (year >= 0 && year < kEpochYear - 1900) return year + 2000;
  if (year < 1900) return year + 1900;
  return year;
}

bool IsLeap(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysBeforeMonth(int month, int fullYear) {
  int days = 0;
  for (int m = 1; m < month && m <= 12; ++m) days += kMonthDays[m - 1];
  if (month > 2 && IsLeap(fullYear)) ++days;
  return days;
}

}  // namespace

std::string TwoDigits(uint16_t value) {
  // Built as a new string rather than by insert, which GCC 12 at -O3 wrongly flags as an
  // overlapping copy.
  const std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string TodayText(const platform::Date& today) {
  return TwoDigits(static_cast<uint16_t>(today.month)) + "/" + TwoDigits(static_cast<uint16_t>(today.day)) +
         "/" + TwoDigits(static_cast<uint16_t>(today.year % 100));
}

uint16_t TextToWord(std::string_view text) {
  const int32_t value = ParseLongNumber(text);
  if (value < 0 || value > 65535) platform::RunTimeError(platform::kRunTimeRangeError, "TextToWord");
  return static_cast<uint16_t>(value);
}

uint16_t DaysSince1985(int16_t month, int16_t day, int16_t year) {
  const int fullYear = FullYear(year);
  if (fullYear < kEpochYear) return 0;
  int64_t days = 0;
  for (int y = kEpochYear; y < fullYear; ++y) days += IsLeap(y) ? 366 : 365;
  days += DaysBeforeMonth(month, fullYear) + day - 1;
  if (days < 0 || days > 65535) platform::RunTimeError(platform::kRunTimeRangeError, "DaysSince1985");
  return static_cast<uint16_t>(days);
}

uint16_t DayNumberOf(std::string_view dateText) {
  auto field = [&](std::size_t at) {
    return static_cast<int16_t>(
        TextToWord(at < dateText.size() ? dateText.substr(at, 2) : std::string_view()));
  };
  return DaysSince1985(field(0), field(3), field(6));
}

}  // namespace support
