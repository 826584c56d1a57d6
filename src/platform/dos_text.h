#pragma once
// DOS text-file reading: a line ends at CR, at CR LF, or at an LF alone (Unix tools write lines
// that way, and nothing written the DOS way holds a bare LF inside a line); Ctrl-Z ends the text,
// the last line needs no line end, and a line longer than maxLineLength is cut to it with the
// rest of the line skipped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> SplitDosLines(std::string_view bytes, std::size_t maxLineLength);

}  // namespace platform
