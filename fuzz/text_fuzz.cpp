// The text, number and path routines on arbitrary bytes.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/dos_names.h"
#include "support/text.h"
#include "testing/fake_dos.h"

namespace {

using fuzzing::Visible;

bool HasLowerCase(std::string_view text) {
  return text.find_first_of("abcdefghijklmnopqrstuvwxyz") != text.npos;
}

// Components between backslashes after "X:\": none empty (but a last one), ".", or "..".
bool IsResolved(std::string_view path) {
  std::size_t pos = 3;
  while (pos < path.size()) {
    std::size_t end = path.find('\\', pos);
    if (end == path.npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (part == "." || part == ".." || (part.empty() && end != path.size() - 1)) return false;
    pos = end + 1;
  }
  return true;
}

void CheckPadFileName(const std::string& name) {
  const std::string padded = support::PadFileName(name);
  FUZZ_CHECK(padded.size() == 12, Visible(name) + " -> " + Visible(padded));
  // The scan compares padded names with stored ones: padding a stored name must not change it.
  FUZZ_CHECK(support::PadFileName(padded) == padded, Visible(name) + " -> " + Visible(padded));
  // A plain 8.3 name lands in its columns.
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == name.npos ? "" : name.substr(dot + 1);
  if (!name.empty() && name.find(' ') == name.npos && base.size() <= 8 && extension.size() <= 3 &&
      extension.find('.') == extension.npos) {
    FUZZ_CHECK(padded == base + std::string(8 - base.size(), ' ') + "." + extension +
                             std::string(3 - extension.size(), ' '),
               Visible(name) + " -> " + Visible(padded));
  }
}

// A name the directory search passes on (an uploader chose it) is stored and found again.
void CheckDosName(const std::string& name) {
  if (!platform::IsDosName(name)) return;
  FUZZ_CHECK(name.size() <= 12 && name.find_first_of(" *?") == std::string::npos, Visible(name));
  const std::string upper = platform::DosUpper(name);
  const std::string padded = support::PadFileName(upper);
  FUZZ_CHECK(padded[8] == '.' &&
                 support::RemoveSpaces(padded) == (upper.find('.') == upper.npos ? upper + "." : upper),
             Visible(name) + " -> " + Visible(padded));
  FUZZ_CHECK(platform::MatchesDosPattern("*.*", upper) && platform::MatchesDosPattern(upper, name) &&
                 platform::MatchesDosPattern(name, upper),
             Visible(name));
}

void CheckTexts(const std::string& text) {
  const std::string stripped = support::StripColourCodes(text);
  FUZZ_CHECK(stripped.size() <= text.size());
  FUZZ_CHECK(stripped.find_first_of("^\x03") == stripped.npos, Visible(text) + " -> " + Visible(stripped));

  const std::string upper = support::ToUpper(text);
  FUZZ_CHECK(upper.size() == text.size() && !HasLowerCase(upper));
  for (std::size_t i = 0; i < text.size(); ++i)
    FUZZ_CHECK(upper[i] == text[i] || (text[i] >= 'a' && text[i] <= 'z' && upper[i] == text[i] - 32));

  const std::string dir = support::NormaliseDir(text);
  FUZZ_CHECK(!dir.empty() && dir.size() <= support::kMaxText && !HasLowerCase(dir));
  std::string bare = upper;
  if (!bare.empty() && bare.back() == '\\') bare.pop_back();
  if (bare.size() < support::kMaxText) FUZZ_CHECK(dir == bare + "\\", Visible(text) + " -> " + Visible(dir));

  FUZZ_CHECK(support::RemoveSpaces(text).find(' ') == std::string::npos);

  const std::string extension = support::ExtensionOf(text);
  FUZZ_CHECK(extension == "." || (extension.size() <= 3 && extension.find_first_of("\\:") == extension.npos),
             Visible(text) + " -> " + Visible(extension));
}

void CheckNumbers(FuzzedDataProvider& input, const std::string& text) {
  const auto small = input.ConsumeIntegral<int16_t>();
  const auto large = input.ConsumeIntegral<int32_t>();
  FUZZ_CHECK(support::ParseNumber(support::NumberText(small)) == small, std::to_string(small));
  FUZZ_CHECK(support::ParseLongNumber(support::NumberText(large)) == large, std::to_string(large));
  FUZZ_CHECK(support::ParseLongNumber("  " + support::NumberText(large)) == large);
  if (large >= 0) FUZZ_CHECK(support::ParseLongNumber("+" + support::NumberText(large)) == large);
  char hex[16];
  std::snprintf(hex, sizeof hex, "$%X", static_cast<uint32_t>(large));
  FUZZ_CHECK(support::ParseLongNumber(hex) == large, hex);
  // The short form is the long form's low 16 bits.
  FUZZ_CHECK(support::ParseNumber(text) == static_cast<int16_t>(support::ParseLongNumber(text) & 0xFFFF),
             Visible(text));
}

void CheckPaths(const std::string& path) {
  testing_support::FakeDos dos;
  dos.currentDirectory = "C:\\WORK\\SUB\\";
  const std::string expanded = support::ExpandPath(dos, path);
  FUZZ_CHECK(expanded.size() >= 3 && expanded[1] == ':' && expanded[2] == '\\' && !HasLowerCase(expanded),
             Visible(path) + " -> " + Visible(expanded));
  FUZZ_CHECK(IsResolved(expanded), Visible(path) + " -> " + Visible(expanded));
  FUZZ_CHECK(support::ExpandPath(dos, expanded) == expanded, Visible(path) + " -> " + Visible(expanded));

  const std::string directory = support::PathPart(dos, support::PathPiece::kDirectory, path);
  const std::string name = support::PathPart(dos, support::PathPiece::kName, path);
  const std::string extension = support::PathPart(dos, support::PathPiece::kExtension, path);
  FUZZ_CHECK(directory.size() <= 67 && name.size() <= 8 && extension.size() <= 4);
  FUZZ_CHECK(name.find_first_of(".\\:") == name.npos, Visible(path) + " -> " + Visible(name));
  FUZZ_CHECK(extension.empty() || extension[0] == '.', Visible(path) + " -> " + Visible(extension));
  FUZZ_CHECK(
      !directory.empty() && (directory.back() == '\\' || directory.back() == ':' || directory.size() == 67),
      Visible(path) + " -> " + Visible(directory));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 300));
  CheckPadFileName(text);
  CheckDosName(text);
  CheckTexts(text);
  CheckPaths(text);
  // The numbers come from the input's last bytes.
  FuzzedDataProvider numbers(data, size);
  CheckNumbers(numbers, text);
  return 0;
}
