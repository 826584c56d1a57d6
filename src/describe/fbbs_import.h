#pragma once
// Placeholder descriptions filled from the area's FILES.BBS listing.

#include <string_view>

#include "platform/dos_services.h"
#include "support/run_state.h"

namespace describe {

void ImportFbbsDescriptions(support::RunState& run);

// Deletes the file when PathExists finds it; a failure to delete is ignored.
void DeleteIfExists(platform::DosServices& dos, std::string_view path);

}  // namespace describe
