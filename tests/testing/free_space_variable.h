#pragma once
// MORVELAN_TEST_FREE_SPACE, which the program built for the tests reads: "D=1000,C=0" gives
// drive D 1000 bytes free and drive C none. Items that are not a letter, "=" and a whole number
// are passed over.

#include <cstdint>
#include <map>

namespace testing_support {

inline constexpr const char* kFreeSpaceVariable = "MORVELAN_TEST_FREE_SPACE";

// Drive number (1 = A:) to bytes; empty for nullptr.
std::map<int, int64_t> ParseFreeSpaceVariable(const char* text);

}  // namespace testing_support
