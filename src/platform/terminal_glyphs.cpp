#include "platform/terminal_glyphs.h"

#include <cctype>

namespace platform {
namespace {

// Code page 437 as Unicode. 0 is shown as a space; 1..31 and 127 are the pictures the adapter's
// character generator draws for them, so no control byte ever reaches the terminal.
constexpr char32_t kCp437[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022', U'\u25D8',
    U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C', U'\u25BA', U'\u25C4',
    U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192',
    U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC', U' ',      U'!',      U'"',      U'#',
    U'$',      U'%',      U'&',      U'\'',     U'(',      U')',      U'*',      U'+',      U',',
    U'-',      U'.',      U'/',      U'0',      U'1',      U'2',      U'3',      U'4',      U'5',
    U'6',      U'7',      U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',
    U'?',      U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',      U'P',
    U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',      U'X',      U'Y',
    U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',      U'`',      U'a',      U'b',
    U'c',      U'd',      U'e',      U'f',      U'g',      U'h',      U'i',      U'j',      U'k',
    U'l',      U'm',      U'n',      U'o',      U'p',      U'q',      U'r',      U's',      U't',
    U'u',      U'v',      U'w',      U'x',      U'y',      U'z',      U'{',      U'|',      U'}',
    U'~',      U'\u2302', U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5',
    U'\u00E7', U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9', U'\u00FF',
    U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192', U'\u00E1', U'\u00ED',
    U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA', U'\u00BF', U'\u2310', U'\u00AC',
    U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB', U'\u2591', U'\u2592', U'\u2593', U'\u2502',
    U'\u2524', U'\u2561', U'\u2562', U'\u2556', U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D',
    U'\u255C', U'\u255B', U'\u2510', U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C',
    U'\u255E', U'\u255F', U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C',
    U'\u2567', U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580', U'\u03B1',
    U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4', U'\u03A6', U'\u0398',
    U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229', U'\u2261', U'\u00B1', U'\u2265',
    U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248', U'\u00B0', U'\u2219', U'\u00B7', U'\u221A',
    U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Nearest ASCII for each code, a row of 32 codes a line.
constexpr char kNearestAscii[257] =
    " oo******oo*****><|!PS-|^v><L-^v"   // 0..31
    " !\"#$%&'()*+,-./0123456789:;<=>?"  // 32..63
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"  // 64..95
    "`abcdefghijklmnopqrstuvwxyz{|}~^"   // 96..127
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"   // 128..159
    "aiounNao?--//!<>.:#|++++++|+++++"   // 160..191
    "++++-++++++++-+++++++++++++#####"   // 192..223
    "asGpSsutFOOd8fen=+><()/~o..vn2# ";  // 224..255

// The VT100 line-drawing character of the same shape for codes 179..218.
constexpr std::string_view kLineDrawing = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";
constexpr int kFirstLineCode = 0xB3;

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// A terminfo string without its padding ("$<5>", "$<2*/>"), which only very slow terminals need.
std::string WithoutPadding(const char* text) {
  std::string out;
  if (!text) return out;
  for (std::string_view rest = text; !rest.empty();) {
    if (rest.starts_with("$<")) {
      const auto close = rest.find('>');
      if (close != std::string_view::npos) {
        rest.remove_prefix(close + 1);
        continue;
      }
    }
    out += rest.front();
    rest.remove_prefix(1);
  }
  return out;
}

std::string Normalised(std::string_view name) {
  std::string out;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<Charset> CharsetNamed(std::string_view name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "utf-8") return Charset::kUtf8;
  if (lower == "cp437") return Charset::kCp437;
  if (lower == "ascii") return Charset::kAscii;
  return std::nullopt;
}

Charset CharsetOfCodeset(std::string_view codeset) {
  const std::string name = Normalised(codeset);
  if (name == "UTF8") return Charset::kUtf8;
  if (name == "IBM437" || name == "CP437" || name == "437" || name == "CSPC8CODEPAGE437")
    return Charset::kCp437;
  return Charset::kAscii;
}

std::string Cp437ToUtf8(uint8_t code) {
  std::string out;
  AppendUtf8(out, kCp437[code]);
  return out;
}

char NearestAscii(uint8_t code) { return kNearestAscii[code]; }

char Cp437Byte(uint8_t code) {
  if (IsControl(code) || code == 0x9B) return NearestAscii(code);
  return static_cast<char>(code);
}

std::string PlainGlyph(uint8_t code, Charset charset) {
  switch (charset) {
    case Charset::kUtf8:
      return Cp437ToUtf8(code);
    case Charset::kCp437:
      return std::string(1, Cp437Byte(code));
    case Charset::kAscii:
      break;
  }
  return std::string(1, NearestAscii(code));
}

char LineDrawingCode(uint8_t code) {
  const int at = code - kFirstLineCode;
  return at >= 0 && at < static_cast<int>(kLineDrawing.size()) ? kLineDrawing[at] : 0;
}

LineDrawing LineDrawing::FromTerminfo(const char* acsc, const char* smacs, const char* rmacs,
                                      const char* enacs) {
  LineDrawing set;
  const std::string pairs = WithoutPadding(acsc);
  set.enter_ = WithoutPadding(smacs);
  set.exit_ = WithoutPadding(rmacs);
  // A set that can be entered but not left would leave the rest of the screen in it.
  if (set.enter_.empty() != set.exit_.empty()) return LineDrawing{};
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const auto vt100 = static_cast<unsigned char>(pairs[i]);
    const auto drawn = static_cast<unsigned char>(pairs[i + 1]);
    if (vt100 >= set.map_.size() || IsControl(drawn)) continue;
    set.map_[vt100] = static_cast<char>(drawn);
    set.any_ = true;
  }
  if (!set.any_) return LineDrawing{};
  set.enable_ = WithoutPadding(enacs);
  return set;
}

char LineDrawing::Draws(char vt100) const {
  const auto at = static_cast<unsigned char>(vt100);
  return at < map_.size() ? map_[at] : 0;
}

}  // namespace platform
