#include "driver/run_loop.h"

#include "driver/area_table.h"
#include "driver/config.h"
#include "platform/runtime.h"
#include "platform/text_screen.h"
#include "support/screen_kit.h"
#include "support/text.h"

namespace driver {
namespace {

constexpr int kPanelColour = 9;
constexpr int kBannerColour = 14;
constexpr int kNoticeColour = 11;
constexpr int kAreaLineColour = 15;
constexpr int kNothingColour = 12;
constexpr int kCountColour = 15;
constexpr int kCompleteColour = 7;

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

void ProcessAreas(support::RunState& run, const AreaTable& table, const AreaScan& scan) {
  for (int position = 1; position <= table.AreaCount(); ++position) {
    platform::CheckSignals();
    ClearRow(9);
    const AreaEntry& entry = table.At(position);
    run.dirBase = entry.dirBase;
    if (run.dirBase.empty()) continue;
    run.areaDir = AreaDirOf(run.dirBase);
    if (run.areaDir.empty()) {
      support::LogEvent(run, "SKIP-AREA",
                        {{"record", support::NumberText(entry.recordNumber)},
                         {"title", entry.title},
                         {"reason", "no-directory"}});
      continue;
    }
    run.title = entry.title;
    support::PutCentered(9, kAreaLineColour, 0,
                         "Checking Area #" + support::NumberText(position - 1) + " : " + run.title);
    scan(run);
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

TotalLine LostAddedLine(int64_t total) {
  return CountLine(total, "No new files were found", " new file was added.", " new files were added.");
}

TotalLine DizFoundLine(int64_t total) {
  return CountLine(total, "No new FILE_ID.DIZ descriptions were found",
                   " new FILE_ID.DIZ description was added.", " new FILE_ID.DIZ descriptions were added.");
}

RunEnd RunDriver(support::RunState& run, std::span<const std::string> args, const AreaScan& scan) {
  run.listFileName = "FILES.BBS";
  run.areaCounter = 0;
  run.lostAddedTotal = 0;
  run.dizFoundTotal = 0;
  run.config.killFbbs = false;
  run.config.useDiz = false;
  support::PlaceCursor(1, 3);
  run.areaArgument = AreaArgumentOf(args);

  const auto config = ReadConfig(*run.dos, run.programDir);
  if (!config) {
    const std::string text = support::ToUpper(run.programDir) + "MORVELAN.CFG not found.";
    platform::Screen().WriteConsole(text + "\r\n\r\n");
    support::LogEvent(run, "FAILURE", {{"text", text}});
    return RunEnd::kConfigMissing;
  }
  run.config = *config;
  support::DrawPanel(10, 3, 71, 8, kPanelColour, 0, 1);
  const auto lines = PanelLines(run.config);
  for (int i = 0; i < 4; ++i)
    support::PutCentered(4 + i, kBannerColour, 0, lines[static_cast<std::size_t>(i)]);
  support::HideCursor();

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
