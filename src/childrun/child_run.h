#pragma once
// The swapped child run: one host program run to its end with the screen saved, its console
// output drawn in a full-screen window, and the screen restored. Nothing about the outcome is
// reported; the caller looks for what the child left on disk.

#include <string_view>

#include "support/run_state.h"

namespace childrun {

// Registers the end-of-run clean-up in the exit-procedure chain. Called once at start-up.
void InitChildRunner(support::RunState& run);

// ProgramPath is a DOS path; CommandLine is split at spaces into the child's arguments.
void RunChild(support::RunState& run, std::string_view programPath, std::string_view commandLine);

}  // namespace childrun
