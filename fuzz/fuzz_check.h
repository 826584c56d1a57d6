#pragma once
// Invariant checks for the fuzz targets. A broken invariant prints what was expected and what
// came out, then aborts, which libFuzzer reports as a crash and saves the input for.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzing {

// Shows a byte text with every byte outside 32..126 as \xNN, so a report is readable.
inline std::string Visible(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c < 127 && c != '\\') {
      out += ch;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::abort();
}

}  // namespace fuzzing

// FUZZ_CHECK(condition) or FUZZ_CHECK(condition, detail text).
#define FUZZ_CHECK(condition, ...)                                                               \
  do {                                                                                           \
    if (!(condition)) ::fuzzing::Fail(__FILE__, __LINE__, #condition, std::string{__VA_ARGS__}); \
  } while (false)
