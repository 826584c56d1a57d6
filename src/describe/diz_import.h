#pragma once
// Placeholder descriptions filled from the FILE_ID.DIZ inside each file's archive.

#include <string>
#include <string_view>

#include "support/run_state.h"

namespace describe {

void ImportDizDescriptions(support::RunState& run);

}  // namespace describe
