// DOS text lines on arbitrary bytes, against the rules written out plainly: Ctrl-Z ends the text,
// CR ends a line and an LF right after it belongs to the line end, an LF alone ends a line too,
// the last line needs no end, and a long line is cut with the rest skipped.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/dos_text.h"

namespace {

using fuzzing::Visible;

std::vector<std::string> PlainLines(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') {
      line += text[i];
      continue;
    }
    lines.push_back(line);
    line.clear();
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::size_t maxLength = input.ConsumeIntegralInRange<std::size_t>(0, 300);
  const std::string bytes = input.ConsumeRemainingBytesAsString();

  const std::vector<std::string> expected = PlainLines(bytes);
  const std::vector<std::string> whole = platform::SplitDosLines(bytes, std::string::npos);
  FUZZ_CHECK(whole == expected, Visible(bytes));

  const std::vector<std::string> cut = platform::SplitDosLines(bytes, maxLength);
  FUZZ_CHECK(cut.size() == whole.size(), Visible(bytes));
  for (std::size_t i = 0; i < cut.size(); ++i)
    FUZZ_CHECK(
        cut[i] == whole[i].substr(0, maxLength),
        "line " + std::to_string(i) + " of " + Visible(bytes) + " cut to " + std::to_string(maxLength));
  return 0;
}
