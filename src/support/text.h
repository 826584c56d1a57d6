#pragma once
// Text, number and path routines on byte texts of code page 437. Only a..z have an upper-case
// form. A "text" is a std::string of at most 255 bytes unless a name says otherwise; Cut keeps a
// longer value's first characters, as the board's length-limited texts do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_services.h"

namespace support {

inline constexpr std::size_t kMaxText = 255;

std::string Cut(std::string_view text, std::size_t maxLength);
std::string ToUpper(std::string_view text);
// Decimal, no leading blanks or zeros; negative values with a minus sign.
std::string NumberText(int64_t value);
// The whole text as one number: leading spaces skipped, an optional sign, decimal digits, or
// "$" and hex digits; anything else in the text (as in "5x") gives 0, as does an empty text.
// ParseNumber keeps the low 16 bits as a signed value, ParseLongNumber the low 32.
int16_t ParseNumber(std::string_view text);
int32_t ParseLongNumber(std::string_view text);

// Removes colour codes: a character 3 or "^" and the one character after it.
std::string StripColourCodes(std::string_view text);
// Upper case, ending in exactly one backslash added (an empty path gives "\").
std::string NormaliseDir(std::string_view path);
// A part of a path, as DOS cuts them: the directory up to the last backslash or colon (at most
// 67), the name (at most 8), the extension with its dot (at most 4).
enum class PathPiece { kDirectory, kName, kExtension };
// That part of the path expanded against the current drive and directory ("." and ".."
// resolved, upper-cased).
std::string PathPart(platform::DosServices& dos, PathPiece part, std::string_view path);
// The full path: the current drive and directory put in front as needed ("D:X" on another
// drive is taken at that drive's root), "." and ".." resolved, upper case; not cut.
std::string ExpandPath(platform::DosServices& dos, std::string_view path);
std::string RemoveSpaces(std::string_view text);
// The 12-character NNNNNNNN.EEE form the file list stores.
std::string PadFileName(std::string_view name);

// Extension without its dot, at most 3 characters; empty if none; "." if the name ends in a full
// stop.
std::string ExtensionOf(std::string_view path);
// True when a directory search with mask 0x3F finds the path.
bool PathExists(platform::DosServices& dos, std::string_view path);
// What that search found for the path, for a caller that asks more of it than that it is there.
std::optional<platform::DirEntry> FindPath(platform::DosServices& dos, std::string_view path);

}  // namespace support
