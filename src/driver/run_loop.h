#pragma once
// The run from the banner to the last screen, over whatever DosServices the RunState holds, so
// that the whole sequence can be driven on a fake disk. RunDriver (run_driver.h) sets up the
// host around it and ends the process.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "support/area.h"
#include "support/run_state.h"

namespace driver {

// How the run ended. Every one is an orderly end with its screen; ExitCodeOf gives the code a
// nightly job sees.
enum class RunEnd { kConfigMissing, kDatabaseMissing, kAreaOutOfRange, kLockHeld, kComplete };

inline constexpr int kFailureExitCode = 1;
// The Unix "try again later" (EX_TEMPFAIL): another run holds the program directory or board.
inline constexpr int kLockHeldExitCode = 75;
// 0 for a run that completed, failures in some areas included; 75 when another run held a lock;
// 1 for the other failure ends, where nothing was done.
int ExitCodeOf(RunEnd end);

// One area's work (lostfiles::ScanLostFiles in the program).
using AreaScan = std::function<void(support::RunState&, const support::Area&)>;

// From the configuration to the totals, with run.dos and run.programDir set, the banner on
// screen and the cursor under it; what happens is told to run.Tell(). args are the command-line
// arguments after the program name. Before anything is opened for writing the run locks its
// program directory and then its board's FBOARDS.DAT, to its end: where another run holds either,
// it says so and ends (kLockHeld), or with run.waitForOtherRun it says once that it waits and
// waits.
RunEnd RunLoop(support::RunState& run, std::span<const std::string> args, const AreaScan& scan);

}  // namespace driver
