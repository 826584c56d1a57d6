/*
 * Turns a comma-separated list of drive letters and byte counts into a map, skipping items that do
 * not parse and letting a repeated drive's last value win.
 */
#include "testing/free_space_variable.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace testing_support {

std::map<int, int64_t> ParseFreeSpaceVariable(const char* text) {
  std::map<int, int64_t> values;
  if (text == nullptr) return values;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.size() < 3 || item[1] != '=') continue;
    char letter = item[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') continue;
    const std::string number(item.substr(2));
    char* end = nullptr;
    const long long value = std::strtoll(number.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so "12k" leaves end at the k and is
    // dropped.
    if (end != nullptr && *end == '\0') values[letter - 'A' + 1] = value;
  }
  return values;
}

}  // namespace testing_support
