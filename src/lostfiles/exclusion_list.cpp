#include "lostfiles/exclusion_list.h"

#include <cassert>
#include <optional>
#include <string>

#include "platform/dos_services.h"
#include "platform/dos_text.h"
#include "support/text.h"

namespace lostfiles {
namespace {

constexpr std::size_t kMaxLineLength = 255;

// From the first full stop on, at most four characters; without a full stop the first four.
std::string_view ExtensionPart(std::string_view text) {
  const std::size_t dot = text.find('.');
  return text.substr(dot == std::string_view::npos ? 0 : dot, 4);
}

}  // namespace

bool IsExcluded(const support::RunState& run, std::string_view name) {
  assert(run.dos != nullptr);
  // A missing file and one that cannot be read both exclude nothing, without a word.
  const std::optional<std::string> bytes = run.dos->ReadFileBytes(run.programDir + "MORVELAN.EXT");
  if (!bytes) return false;
  const std::string upperName = support::ToUpper(name);
  const std::string_view nameExtension = ExtensionPart(upperName);
  for (const std::string& line : platform::SplitDosLines(*bytes, kMaxLineLength)) {
    const std::string upperLine = support::ToUpper(line);
    if (!line.empty() && line[0] == '*' && ExtensionPart(upperLine) == nameExtension) return true;
    if (upperLine == upperName) return true;
  }
  return false;
}

}  // namespace lostfiles
