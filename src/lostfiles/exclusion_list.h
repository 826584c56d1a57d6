#pragma once
// MORVELAN.EXT in ProgramDir: lines "*.EXT" exclude an extension, other lines one whole name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "support/run_state.h"

namespace lostfiles {

// The list as the file held it when last refreshed: read once and kept while the file's stamp
// (platform::FileStamp) shows it unchanged, read again at the next refresh after any change, and
// at every refresh where the services cannot tell or the file changed only a moment ago. One is
// kept for the whole run and refreshed as each area's walk begins, so a change to the file counts
// from the next area on, and every file of one area is judged by one version of it.
class ExclusionList {
 public:
  void Refresh(const support::RunState& run);
  // name arrives upper-cased with a full stop appended when it has none (README arrives README.).
  bool Excludes(std::string_view name) const;
  // Refresh, then Excludes.
  bool Excludes(const support::RunState& run, std::string_view name) {
    Refresh(run);
    return Excludes(name);
  }

  // How many times the file was read, for tests.
  int Reads() const { return reads_; }

 private:
  std::optional<platform::FileStamp> stamp_;  // of what lines_ holds; set only when settled
  std::vector<std::string> lines_;            // upper-cased; empty for a missing file too
  int reads_ = 0;
};

// The same with the file read afresh for this one question.
bool IsExcluded(const support::RunState& run, std::string_view name);

}  // namespace lostfiles
