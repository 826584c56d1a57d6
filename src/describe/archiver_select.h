#pragma once
// The archiver for an archive, chosen by extension and found on the PATH, run as a child.

#include <string_view>

#include "support/run_state.h"

namespace describe {

// Runs the archiver that applies to archivePath to put memberName into ProgramDir.
void ExtractMember(support::RunState& run, std::string_view archivePath, std::string_view memberName);

}  // namespace describe
