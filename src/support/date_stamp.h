#pragma once
// The upload date stamp of new file-list records: "MM/DD/YY" and its day number since
// 1 January 1985, always computed from the text so the two agree.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_services.h"

namespace support {

std::string TodayText(const platform::Date& today);
std::string TwoDigits(uint16_t value);
uint16_t TextToWord(std::string_view text);
// Two-digit years: 85..99 are 1985..1999, 00..84 are 2000..2084.
uint16_t DaysSince1985(int16_t month, int16_t day, int16_t year);
// DaysSince1985 of the month, day and year read back from a date text.
uint16_t DayNumberOf(std::string_view dateText);

}  // namespace support
