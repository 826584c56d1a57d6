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

std::string ListPath(const support::RunState& run) { return run.programDir + "MORVELAN.EXT"; }

// The lines upper-cased; none for a file that is missing or cannot be read, which excludes
// nothing, without a word.
std::vector<std::string> ReadLines(const support::RunState& run) {
  std::vector<std::string> lines;
  if (const std::optional<std::string> bytes = run.dos->ReadFileBytes(ListPath(run))) {
    for (const std::string& line : platform::SplitDosLines(*bytes, kMaxLineLength))
      lines.push_back(support::ToUpper(line));
  }
  return lines;
}

bool Matches(const std::vector<std::string>& upperLines, std::string_view name) {
  const std::string upperName = support::ToUpper(name);
  const std::string_view nameExtension = ExtensionPart(upperName);
  for (const std::string& line : upperLines) {
    if (!line.empty() && line[0] == '*' && ExtensionPart(line) == nameExtension) return true;
    if (line == upperName) return true;
  }
  return false;
}

}  // namespace

void ExclusionList::Refresh(const support::RunState& run) {
  assert(run.dos != nullptr);
  // Taken before the read: a change during the read leaves a stamp that differs from the next.
  const std::optional<platform::FileStamp> stamp = run.dos->StampOf(ListPath(run));
  if (stamp_ && stamp && *stamp == *stamp_) return;
  stamp_.reset();
  if (stamp && !stamp->exists) {
    lines_.clear();
  } else {
    lines_ = ReadLines(run);
    ++reads_;
  }
  if (stamp && stamp->settled) stamp_ = stamp;
}

bool ExclusionList::Excludes(std::string_view name) const { return Matches(lines_, name); }

bool IsExcluded(const support::RunState& run, std::string_view name) {
  assert(run.dos != nullptr);
  return Matches(ReadLines(run), name);
}

}  // namespace lostfiles
