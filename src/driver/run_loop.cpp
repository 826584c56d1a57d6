#include "driver/run_loop.h"

#include "driver/area_table.h"
#include "driver/config.h"
#include "platform/runtime.h"
#include "platform/terminal.h"
#include "platform/text_screen.h"
#include "support/run_report.h"
#include "support/screen_kit.h"
#include "support/text.h"

namespace driver {
namespace {

constexpr int kPanelColour = 9;
constexpr int kBannerColour = 14;
constexpr int kNoticeColour = 11;
constexpr int kNothingColour = 12;
constexpr int kCountColour = 15;
constexpr int kCompleteColour = 7;
constexpr int kFailureColour = 12;
constexpr int kWaitColour = 14;

void ClearRow(int row) {
  support::PlaceCursor(1, row);
  platform::Screen().ClearToEndOfRow();
}

// The area's directory: DirBase up to and including its last backslash; empty when it holds
// none (a relative area path cut short), which the loop passes over rather than scanning
// whatever directory is current.
std::string AreaDirOf(const std::string& dirBase) {
  const auto slash = dirBase.rfind('\\');
  return slash == std::string::npos ? std::string() : dirBase.substr(0, slash + 1);
}

TotalLine CountLine(int64_t total, std::string_view nothing, std::string_view one, std::string_view many) {
  if (total == 0) return {std::string(nothing), kNothingColour};
  if (total == 1) return {"One 1" + std::string(one), kCountColour};
  return {"A total of " + support::NumberText(total) + std::string(many), kCountColour};
}

// The lock of one run at a time on dosPath. False when another run holds it: the line is on
// row 9, the cursor shown at column 1 of row 13. A path that cannot be opened is not locked: what
// it stands for is reported missing where it is read.
bool LockForRun(support::RunState& run, const std::string& dosPath) {
  const std::string inUse = " " + dosPath + " is in use by another Morvelan run";
  std::function<void()> onWait;
  if (run.waitForOtherRun) {
    onWait = [&] {
      support::PutCentered(9, kWaitColour, 0, inUse + "; waiting ");
      support::ReportNotice(run, "WAIT", inUse.substr(1) + "; waiting", {{"lock", dosPath}});
      platform::FlushTerminal();
    };
  }
  switch (run.dos->LockUntilExit(dosPath, onWait)) {
    case platform::LockResult::kHeld:
      support::PutCentered(9, kFailureColour, 0, inUse + " ");
      support::ReportFailure(run, inUse + " ");
      support::PlaceCursor(1, 13);
      support::ShowCursor();
      return false;
    case platform::LockResult::kLocked:
    case platform::LockResult::kNotFound:
      break;
  }
  if (onWait) ClearRow(9);
  return true;
}

void ProcessAreas(support::RunState& run, const AreaTable& table, const AreaScan& scan) {
  for (int position = 1; position <= table.AreaCount(); ++position) {
    platform::CheckSignals();
    run.Tell().NextPosition(position);
    const AreaEntry& entry = table.At(position);
    if (entry.dirBase.empty()) continue;
    const support::Area area{.dirBase = entry.dirBase,
                             .areaDir = AreaDirOf(entry.dirBase),
                             .title = entry.title,
                             .record = entry.recordNumber,
                             .number = run.areaCounter};
    if (area.areaDir.empty()) {
      support::LogEvent(
          run, "SKIP-AREA",
          {{"record", support::NumberText(area.record)}, {"title", entry.title}, {"reason", "no-directory"}});
      continue;
    }
    run.Tell().AreaStarted(area, position);
    run.areaRecord = area.record;
    scan(run, area);
    run.areaRecord = 0;
    run.Tell().AreaEnded();
    ++run.areaCounter;
  }
  platform::CheckSignals();
}

void ShowTotals(const support::RunState& run) {
  for (int row : {10, 11, 12, 13, 14, 9}) ClearRow(row);
  const TotalLine lost = LostAddedLine(run.lostAddedTotal);
  support::PutCentered(9, lost.fg, 0, lost.text);
  const TotalLine diz = DizFoundLine(run.dizFoundTotal);
  support::PutCentered(10, diz.fg, 0, diz.text);
  support::PutCentered(12, kCompleteColour, 0, "Morvelan run complete");
}

}  // namespace

void ShowBanner() {
  platform::Screen().ClearScreen();
  support::PutCentered(1, kBannerColour, 0, kBanner);
  support::PlaceCursor(1, 3);
}

void ShowNotice(std::string_view programDir, bool dryRun) {
  const std::string version =
      std::string("Morvelan " MORVELAN_VERSION) + (dryRun ? " - DRY RUN, nothing is written" : "");
  const std::string notice = version + " - configuration " + std::string(programDir) + "MORVELAN.CFG";
  // A notice wider than the row would spill into the banner's row.
  support::PutCentered(2, kNoticeColour, 0, notice.size() <= 78 ? notice : version);
}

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

TotalLine LostAddedLine(int64_t total) {
  return CountLine(total, "No new files were found", " new file was added.", " new files were added.");
}

TotalLine DizFoundLine(int64_t total) {
  return CountLine(total, "No new FILE_ID.DIZ descriptions were found",
                   " new FILE_ID.DIZ description was added.", " new FILE_ID.DIZ descriptions were added.");
}

RunEnd RunDriver(support::RunState& run, std::span<const std::string> args, const AreaScan& scan) {
  run.areaCounter = 0;
  run.lostAddedTotal = 0;
  run.dizFoundTotal = 0;
  run.config.killFbbs = false;
  run.config.useDiz = false;
  support::PlaceCursor(1, 3);
  run.areaArgument = AreaArgumentOf(args);
  // The program directory holds the working files (FILE_ID.DIZ, the swap file) of every run
  // started from it, whatever board its configuration names.
  if (!LockForRun(run, run.programDir)) return RunEnd::kLockHeld;
  support::PlaceCursor(1, 3);

  const auto config = ReadConfig(*run.dos, run.programDir);
  if (!config) {
    const std::string text = support::ToUpper(run.programDir) + "MORVELAN.CFG not found.";
    platform::Screen().WriteConsole(text + "\r\n\r\n");
    support::ReportFailure(run, text);
    return RunEnd::kConfigMissing;
  }
  run.config = *config;
  support::DrawPanel(10, 3, 71, 8, kPanelColour, 0, 1);
  const auto lines = PanelLines(run.config);
  for (int i = 0; i < 4; ++i)
    support::PutCentered(4 + i, kBannerColour, 0, lines[static_cast<std::size_t>(i)]);
  support::HideCursor();
  // Two utility directories may serve one board.
  if (!LockForRun(run, run.config.fboardsDir + "FBOARDS.DAT")) return RunEnd::kLockHeld;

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
  ShowTotals(run);
  ReleaseAreaTable(table);
  support::PlaceCursor(1, 13);
  support::ShowCursor();
  return RunEnd::kComplete;
}

}  // namespace driver
