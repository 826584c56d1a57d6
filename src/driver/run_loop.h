#pragma once
// The run from the banner to the last screen, over whatever DosServices the RunState holds, so
// that the whole sequence can be driven on a fake disk. RunMorvelan (run_driver.h) sets up the
// host around it and ends the process.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "support/run_state.h"

namespace driver {

inline constexpr std::string_view kBanner =
    "Y.A.X. v2.7c - Global FILES.BBS/FILE_ID.DIZ to Y.A.X FILES.DIR import utility";

// Clears the screen and writes the banner on row 1; the cursor is left at column 1 of row 3,
// where the start-up's console messages go.
void ShowBanner();
// The notice on row 2: the program's version, whether this is a dry run, and the configuration
// file it reads.
void ShowNotice(std::string_view programDir, bool dryRun = false);

// How the run ended; every one of them is an orderly end with exit code 0.
enum class RunEnd { kConfigMissing, kDatabaseMissing, kAreaOutOfRange, kComplete };

// One area's work on the current-area state (lostfiles::ScanLostFiles in the program).
using AreaScan = std::function<void(support::RunState&)>;

// From the configuration to the totals, with run.dos and run.programDir set and the banner on
// screen. args are the command-line arguments after the program name.
RunEnd RunDriver(support::RunState& run, std::span<const std::string> args, const AreaScan& scan);

struct TotalLine {
  std::string text;
  int fg = 0;
};
TotalLine LostAddedLine(int64_t total);
TotalLine DizFoundLine(int64_t total);

}  // namespace driver
