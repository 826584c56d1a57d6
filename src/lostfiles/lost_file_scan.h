#pragma once
// The lost-file scan of one area: files in AreaDir that the area's list does not name get a new
// record with the placeholder description "."; then the description passes fill them.

#include <string_view>

#include "support/run_state.h"

namespace lostfiles {

void ScanLostFiles(support::RunState& run);

}  // namespace lostfiles
