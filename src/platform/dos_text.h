#pragma once
// DOS text-file reading: a line ends at CR, an LF right after that CR belongs to the line end
// (an LF anywhere else is an ordinary character), Ctrl-Z ends the text, the last line needs no
// line end, and a line longer than maxLineLength is cut to it with the rest of the line skipped.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> SplitDosLines(std::string_view bytes, std::size_t maxLineLength);

}  // namespace platform
