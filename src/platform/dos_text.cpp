#include "platform/dos_text.h"

namespace platform {

std::vector<std::string> SplitDosLines(std::string_view bytes, std::size_t maxLineLength) {
  constexpr char kCtrlZ = '\x1A';
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < bytes.size() && bytes[pos] != kCtrlZ) {
    std::size_t end = pos;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n' && bytes[end] != kCtrlZ) ++end;
    lines.emplace_back(bytes.substr(pos, std::min(end - pos, maxLineLength)));
    pos = end;
    // CR, CR LF or LF; a Ctrl-Z stays to end the loop.
    if (pos < bytes.size() && bytes[pos] == '\r') ++pos;
    if (pos < bytes.size() && bytes[pos] == '\n') ++pos;
  }
  return lines;
}

}  // namespace platform
