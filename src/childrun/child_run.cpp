#include "childrun/child_run.h"

namespace childrun {

void InitChildRunner(support::RunState& /*run*/) {}

void RunChild(support::RunState& /*run*/, std::string_view /*programPath*/, std::string_view /*commandLine*/) {}

}  // namespace childrun
