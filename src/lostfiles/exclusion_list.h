#pragma once
// MORVELAN.EXT in ProgramDir: lines "*.EXT" exclude an extension, other lines one whole name.

#include <string_view>

#include "support/run_state.h"

namespace lostfiles {

// name arrives upper-cased with a full stop appended when it has none (README arrives README.).
bool IsExcluded(const support::RunState& run, std::string_view name);

}  // namespace lostfiles
