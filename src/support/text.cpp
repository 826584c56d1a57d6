/*
 * Reads numbers out of byte texts and brings DOS paths and file names into fixed forms. No state
 * is kept between calls: results are returned as new values, and what depends on the machine, the
 * current directory and the directory search, is asked of the DosServices passed in. ParseNumber
 * and ParseLongNumber share one parser and differ only in how many low bits they keep. PathPart
 * expands the path first and splits it afterwards, so its pieces never hold "." or ".." as a
 * directory step.
 */
#include "support/text.h"

#include <vector>

#include "platform/dos_services.h"

namespace support {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a character that is no hex digit lets ParseLowBits tell it from the digit 0.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value's low 32 bits, or 0 when the text is not one number as a whole. Unsigned arithmetic
// wraps, so an overlong number keeps its low bits as the 16-bit original did.
uint32_t ParseLowBits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign is read before "$", so "-$10" gives -16, while "$-10" gives 0 because "-" is no hex
  // digit.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return 0;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = hex ? HexValue(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    // One bad character discards the digits already read, so "12 " with its trailing space gives
    // 0, not 12.
    if (digit < 0) return 0;
    value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
  }
  // Negating as unsigned is defined for every value: 2147483648 stays 0x80000000, which
  // ParseLongNumber returns as INT32_MIN.
  return negative ? 0u - value : value;
}

}  // namespace

// "X:" + the path with its drive, current directory, "." and ".." resolved, upper case.
std::string ExpandPath(platform::DosServices& dos, std::string_view path) {
  const std::string current = ToUpper(dos.CurrentDirectory());  // "C:\WORK\"
  std::string drive = current.size() >= 2 ? current.substr(0, 2) : std::string("C:");
  std::string rest = ToUpper(path);
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  if (rest.empty() || rest[0] != '\\') {
    // Only the current drive's directory is known; any other drive is taken at its root.
    const bool currentDrive = current.size() >= 3 && current.compare(0, 2, drive) == 0;
    // The directory must end in a backslash here, since the path is joined straight on: "\WORK\"
    // and "A.TXT" give "\WORK\A.TXT".
    rest = (currentDrive ? current.substr(2) : std::string("\\")) + rest;
  }
  std::vector<std::string> parts;
  // By now rest begins with a backslash, and the first part starts just after it.
  std::size_t start = 1;
  bool trailingSlash = false;
  // The test is <= so that a final backslash yields one more, empty part: "\DIR\" has size 5 and
  // is visited at 1 and at 5, whereas "\DIR" stops after its only part.
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    trailingSlash = part.empty();
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays at the root
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = drive + "\\";
  for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "\\" : "") + parts[k];
  // With no parts left, out is already "C:\" and must not gain a second backslash.
  if (trailingSlash && !parts.empty()) out += '\\';
  return out;
}

std::string Cut(std::string_view text, std::size_t maxLength) {
  return std::string(text.substr(0, maxLength));
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string NumberText(int64_t value) { return std::to_string(value); }

// Values above 32767 come out negative: 40000 gives -25536.
int16_t ParseNumber(std::string_view text) { return static_cast<int16_t>(ParseLowBits(text) & 0xFFFFu); }

int32_t ParseLongNumber(std::string_view text) { return static_cast<int32_t>(ParseLowBits(text)); }

std::string StripColourCodes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 3 || text[i] == '^')
      ++i;  // the marker and the one character after it, whatever it is
    else
      out += text[i];
  }
  return out;
}

std::string NormaliseDir(std::string_view path) {
  std::string out = ToUpper(path);
  // At most one backslash comes off, so a path that ended in two still ends in two.
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return Cut(out + '\\', kMaxText);
}

std::string PathPart(platform::DosServices& dos, PathPiece part, std::string_view path) {
  const std::string full = Cut(ExpandPath(dos, path), kMaxText);
  const std::size_t lastSep = full.find_last_of("\\:");
  const std::size_t nameStart = lastSep == std::string::npos ? 0 : lastSep + 1;
  // Searching from the start of the name ignores dots in directories, and the first dot counts:
  // "A.B.C" splits into "A" and ".B.C".
  std::size_t dot = full.find('.', nameStart);
  // Using the size for a missing dot leaves the extension empty; substr would throw if given npos
  // as its start.
  if (dot == std::string::npos) dot = full.size();
  constexpr std::size_t kMaxDirectory = 67;
  constexpr std::size_t kMaxName = 8;
  constexpr std::size_t kMaxExtension = 4;
  switch (part) {
    case PathPiece::kDirectory:
      return Cut(std::string_view(full).substr(0, nameStart), kMaxDirectory);
    case PathPiece::kName:
      return Cut(std::string_view(full).substr(nameStart, dot - nameStart), kMaxName);
    case PathPiece::kExtension:
      return Cut(std::string_view(full).substr(dot), kMaxExtension);
  }
  return std::string();
}

std::string RemoveSpaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

std::string PadFileName(std::string_view name) {
  std::string text(name);
  if (text.find('.') == std::string::npos) text += '.';
  // A name already in the stored form keeps its inner spaces.
  if (text.size() == 12 && text.find('.') == 8) return text;
  text = RemoveSpaces(text);
  const std::size_t dot = text.find('.');
  if (dot < 8) text.insert(dot, 8 - dot, ' ');
  // This both pads and cuts: "A.B" is filled up to 12 characters, while "ABC.DEFG", 13 long after
  // the insertion, loses its G.
  text.resize(12, ' ');
  return text;
}

std::string ExtensionOf(std::string_view path) {
  const std::size_t lastSep = path.find_last_of("\\:");
  const std::string_view name = lastSep == std::string_view::npos ? path : path.substr(lastSep + 1);
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::string();
  if (name.back() == '.') return ".";
  // The first dot decides here too, so "A.B.C" gives "B.C". Unlike PathPart, this neither expands
  // nor upper-cases the path.
  return Cut(name.substr(dot + 1), 3);
}

bool PathExists(platform::DosServices& dos, std::string_view path) { return FindPath(dos, path).has_value(); }

std::optional<platform::DirEntry> FindPath(platform::DosServices& dos, std::string_view path) {
  // A search for a path whose last component is empty finds nothing, as on DOS.
  if (path.empty() || path.back() == '\\' || path.back() == ':') return std::nullopt;
  std::vector<platform::DirEntry> entries = dos.FindEntries(path, platform::kAttrAll);
  if (entries.empty()) return std::nullopt;
  // When the search returns several entries, the first one is the answer.
  return std::move(entries.front());
}

}  // namespace support
