#include "driver/run_loop.h"

#include <chrono>
#include <optional>

#include "driver/area_table.h"
#include "driver/config.h"
#include "platform/runtime.h"
#include "support/run_events.h"
#include "support/text.h"

namespace driver {
namespace {

// The area's directory: DirBase up to and including its last backslash; empty when it holds
// none (a relative area path cut short), which the loop passes over rather than scanning
// whatever directory is current.
std::string AreaDirOf(const std::string& dirBase) {
  const auto slash = dirBase.rfind('\\');
  return slash == std::string::npos ? std::string() : dirBase.substr(0, slash + 1);
}

// A holder seen stopped this long on every look is taken to stay stopped: a run the sysop stopped
// with Ctrl-Z and left would hold a --wait for ever, while one stopped for a moment goes on.
constexpr auto kStoppedHolderGrace = std::chrono::seconds(1);

// The lock of one run at a time on dosPath. False when another run holds it, told as a failure.
// A path that cannot be opened is not locked: what it stands for is reported missing where it is
// read. With run.waitForOtherRun the run waits, until run.waitSeconds have passed since
// waitStart (one span for both locks), or until the holder has been stopped for
// kStoppedHolderGrace.
using Clock = std::chrono::steady_clock;
bool LockForRun(support::RunState& run, const std::string& dosPath, Clock::time_point waitStart) {
  const std::string inUse = dosPath + " is in use by another Morvelan run";
  std::string why;
  platform::LockWaiter waiter;
  std::optional<Clock::time_point> stoppedSince;
  bool told = false;
  if (run.waitForOtherRun) {
    waiter = [&](const platform::LockHolder& holder) {
      const Clock::time_point now = Clock::now();
      if (run.waitSeconds && now - waitStart >= std::chrono::seconds(*run.waitSeconds)) {
        why = "waited " + support::NumberText(*run.waitSeconds) +
              (*run.waitSeconds == 1 ? " second" : " seconds");
        return false;
      }
      if (!holder.stopped) {
        stoppedSince.reset();
      } else if (!stoppedSince) {
        stoppedSince = now;
      } else if (now - *stoppedSince >= kStoppedHolderGrace) {
        why = "it is stopped (process " + support::NumberText(holder.pid) + "), so it is not waited for";
        return false;
      }
      if (!told) run.Tell().Waiting(dosPath);
      told = true;
      return true;
    };
  }
  switch (run.dos->LockUntilExit(dosPath, waiter)) {
    case platform::LockResult::kHeld:
      run.Tell().Failed(support::Failure::kInUse, " " + inUse + " ", {}, {"in-use", why});
      return false;
    case platform::LockResult::kLocked:
    case platform::LockResult::kNotFound:
      break;
  }
  run.Tell().Locked(dosPath, run.waitForOtherRun);
  return true;
}

void ProcessAreas(support::RunState& run, const AreaTable& table, const AreaScan& scan) {
  for (int position = 1; position <= table.AreaCount(); ++position) {
    platform::CheckSignals();
    const AreaEntry& entry = table.At(position);
    if (entry.dirBase.empty()) continue;
    const support::Area area{.dirBase = entry.dirBase,
                             .areaDir = AreaDirOf(entry.dirBase),
                             .title = entry.title,
                             .record = entry.recordNumber,
                             .number = run.areaCounter};
    if (area.areaDir.empty()) {
      run.Tell().AreaPassedOver(area.record, area.title, "no-directory");
      continue;
    }
    run.Tell().AreaStarted(area, position);
    scan(run, area);
    run.Tell().AreaEnded();
    ++run.areaCounter;
  }
  platform::CheckSignals();
}

}  // namespace

int ExitCodeOf(RunEnd end) {
  switch (end) {
    case RunEnd::kComplete:
      return 0;
    case RunEnd::kLockHeld:
      return kLockHeldExitCode;
    case RunEnd::kConfigMissing:
    case RunEnd::kDatabaseMissing:
    case RunEnd::kAreaOutOfRange:
      break;
  }
  return kFailureExitCode;
}

RunEnd RunLoop(support::RunState& run, std::span<const std::string> args, const AreaScan& scan) {
  run.areaCounter = 0;
  run.config.killFbbs = false;
  run.config.useDiz = false;
  run.areaArgument = AreaArgumentOf(args);
  // The program directory holds the working files (FILE_ID.DIZ, the swap file) of every run
  // started from it, whatever board its configuration names.
  const Clock::time_point waitStart = Clock::now();
  if (!LockForRun(run, run.programDir, waitStart)) return RunEnd::kLockHeld;

  const auto config = ReadConfig(*run.dos, run.programDir);
  if (!config) {
    const std::string text = support::ToUpper(run.programDir) + "MORVELAN.CFG not found.";
    run.Tell().Failed(support::Failure::kConfigMissing, text, {});
    return RunEnd::kConfigMissing;
  }
  run.config = *config;
  run.Tell().ConfigRead(run.config);
  // Two utility directories may serve one board.
  if (!LockForRun(run, run.config.fboardsDir + "FBOARDS.DAT", waitStart)) return RunEnd::kLockHeld;

  AreaTable table;
  switch (SelectAreas(run, table)) {
    case Selection::kDatabaseMissing:
      return RunEnd::kDatabaseMissing;
    case Selection::kAreaOutOfRange:
      return RunEnd::kAreaOutOfRange;
    case Selection::kSelected:
      break;
  }
  ProcessAreas(run, table, scan);
  run.Tell().AreasDone();
  ReleaseAreaTable(table);
  return RunEnd::kComplete;
}

}  // namespace driver
