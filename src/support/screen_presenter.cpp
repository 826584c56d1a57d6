#include "support/screen_presenter.h"

#include "platform/terminal.h"
#include "platform/text_screen.h"
#include "support/screen_kit.h"
#include "support/text.h"

namespace support {
namespace {

constexpr int kBannerFg = 14;
constexpr int kNoticeFg = 11;
constexpr int kConfigPanelFg = 9;
constexpr int kConfigLineFg = 14;
constexpr int kAreaLineFg = 15;
constexpr int kWaitFg = 14;
constexpr int kFailureFg = 12;
constexpr int kSingleAreaFg = 14;
constexpr int kNothingFg = 12;
constexpr int kCountLineFg = 15;
constexpr int kCompleteFg = 7;

// The panel of rows 10 to 14.
constexpr int kPanelFg = 12, kPanelBg = 4;
constexpr int kEdgeLabelFg = 11, kTitleFg = 15, kLabelBg = 3;
constexpr int kLabelFg = 14, kCountFg = 15, kNoneFg = 11;
constexpr int kLabelCol = 29;
constexpr int kCheckedRow = 11, kAddedRow = 12, kMessageRow = 13, kBottomRow = 14;
// The labels end in "0" at column 50. The scan's counts go from column 48, a pass's from 49 over
// that "0"; "None" is written from column 50 over it.
constexpr int kScanCountCol = 48, kPassCountCol = 49, kNoneCol = 50;
constexpr int kListFailureScanFg = 13, kListFailurePassFg = 14;
constexpr int kHeaderFailureFg = 11, kHeaderFailureBg = 1;
constexpr char kHorizontalLine = '\xC4';

void ClearRow(int row) {
  PlaceCursor(1, row);
  platform::Screen().ClearToEndOfRow();
}

// In the screen's normal colours, as the console clears.
void ClearPanelRows() {
  for (int row = 10; row <= 14; ++row) ClearRow(row);
}

// Every panel of rows 10 to 14: the frame, a label on the top edge, the two counters' labels,
// and, when there is one, a label on the bottom edge.
void DrawPassPanel(std::string_view top, std::string_view checked, std::string_view added,
                   std::string_view bottom = {}) {
  DrawPanel(10, 10, 71, 14, kPanelFg, kPanelBg, 1);
  PutCentered(10, kEdgeLabelFg, kLabelBg, top);
  PutText(kLabelCol, kCheckedRow, kLabelFg, kPanelBg, checked);
  PutText(kLabelCol, kAddedRow, kLabelFg, kPanelBg, added);
  if (!bottom.empty()) PutCentered(kBottomRow, kTitleFg, kLabelBg, bottom);
}

TotalLine CountLine(int64_t total, std::string_view nothing, std::string_view one, std::string_view many) {
  if (total == 0) return {std::string(nothing), kNothingFg};
  if (total == 1) return {"One 1" + std::string(one), kCountLineFg};
  return {"A total of " + NumberText(total) + std::string(many), kCountLineFg};
}

std::string YesNo(bool value) { return value ? "Yes" : "No"; }

}  // namespace

std::array<std::string, 4> PanelLines(const Config& config) {
  return {"FBOARDS.DAT Path : " + config.fboardsDir, "Kill FBBS : " + YesNo(config.killFbbs),
          "Sysop Name : " + config.sysopName, "Use .DIZ? : " + YesNo(config.useDiz)};
}

TotalLine LostAddedLine(int64_t total) {
  return CountLine(total, "No new files were found", " new file was added.", " new files were added.");
}

TotalLine DizFoundLine(int64_t total) {
  return CountLine(total, "No new FILE_ID.DIZ descriptions were found",
                   " new FILE_ID.DIZ description was added.", " new FILE_ID.DIZ descriptions were added.");
}

void ScreenPresenter::ShowBanner() {
  platform::Screen().ClearScreen();
  PutCentered(1, kBannerFg, 0, kBanner);
  PlaceCursor(1, 3);
}

void ScreenPresenter::Started(std::string_view programDir, bool dryRun, std::string_view, std::string_view) {
  const std::string version =
      std::string("Morvelan " MORVELAN_VERSION) + (dryRun ? " - DRY RUN, nothing is written" : "");
  const std::string notice = version + " - configuration " + std::string(programDir) + "MORVELAN.CFG";
  // A notice wider than the row would spill into the banner's row.
  PutCentered(2, kNoticeFg, 0, notice.size() <= 78 ? notice : version);
}

void ScreenPresenter::Waiting(std::string_view lock) {
  std::string text = " ";
  text += lock;
  text += " is in use by another Morvelan run; waiting ";
  PutCentered(9, kWaitFg, 0, text);
  platform::FlushTerminal();
}

void ScreenPresenter::Locked(std::string_view, bool waitMode) {
  // Where the run was ready to wait, its waiting line may stand on row 9.
  if (waitMode) ClearRow(9);
  // Until the configuration panel stands, console text goes under the banner.
  if (!configRead_) PlaceCursor(1, 3);
}

void ScreenPresenter::ConfigRead(const Config& config) {
  configRead_ = true;
  DrawPanel(10, 3, 71, 8, kConfigPanelFg, 0, 1);
  const auto lines = PanelLines(config);
  for (int i = 0; i < 4; ++i) PutCentered(4 + i, kConfigLineFg, 0, lines[static_cast<std::size_t>(i)]);
  // Hidden to the end of the run, but while a child runs.
  HideCursor();
}

void ScreenPresenter::SingleArea(int64_t number) {
  PutCentered(8, kSingleAreaFg, 0, " Adding lost files in only area #" + NumberText(number) + " ");
}

void ScreenPresenter::AreaStarted(const Area& area, int position) {
  areaNumber_ = area.number;
  title_ = area.title;
  ClearRow(9);
  PutCentered(9, kAreaLineFg, 0, "Checking Area #" + NumberText(position - 1) + " : " + area.title);
}

void ScreenPresenter::AreaEnded() {
  // A scan that added nothing, with no pass after it, takes its panel away. Whatever else the
  // area's work left in rows 10 to 14 (a failure, the panel of a scan that added files) stays
  // until the next area draws its panel.
  if (panel_ == Panel::kScanEnded && added_ == 0) ClearPanelRows();
  panel_ = Panel::kNone;
}

void ScreenPresenter::Failed(Failure failure, std::string_view text, std::string_view,
                             const platform::Cause&) {
  platform::TextScreen& screen = platform::Screen();
  switch (failure) {
    case Failure::kStart:
      screen.WriteConsole(text);
      ShowCursor();
      return;
    case Failure::kConfigMissing:
      screen.WriteConsole(std::string(text) + "\r\n\r\n");
      return;
    case Failure::kDatabaseMissing:
      screen.WriteConsole(std::string(text) + "\r\n\r\n");
      ShowCursor();
      return;
    case Failure::kInUse:
    case Failure::kNoSuchArea:
      // A shorter line must not leave the ends of the waiting line that stood there.
      ClearRow(9);
      PutCentered(9, kFailureFg, 0, text);
      PlaceCursor(1, 13);
      ShowCursor();
      return;
    case Failure::kTooManyAreas:
      PutCentered(8, kFailureFg, 0, text);
      return;
    case Failure::kList:
      if (panel_ == Panel::kScan)
        PutCentered(kMessageRow, kListFailureScanFg, kPanelBg, text);
      else
        PutCentered(kAddedRow, kListFailurePassFg, kPanelBg, text);
      return;
    case Failure::kHeader:
      PutCentered(kMessageRow, kHeaderFailureFg, kHeaderFailureBg, text);
      return;
    case Failure::kMount:
      // The screen keeps its layout; the drive's areas are passed over as an unmounted drive's.
      return;
  }
}

void ScreenPresenter::AreasDone() {
  ClearPanelRows();
  ClearRow(9);
  const TotalLine lost = LostAddedLine(lostAdded_);
  PutCentered(9, lost.fg, 0, lost.text);
  const TotalLine diz = DizFoundLine(dizFound_);
  PutCentered(10, diz.fg, 0, diz.text);
  PutCentered(12, kCompleteFg, 0, "Morvelan run complete");
  PlaceCursor(1, 13);
  ShowCursor();
}

std::string ScreenPresenter::AreaTitle() const {
  return " Area #" + NumberText(areaNumber_) + " : " + title_ + " ";
}

void ScreenPresenter::ScanStarted() {
  panel_ = Panel::kScan;
  checked_ = 0;
  added_ = 0;
  // Row 9 held the driver's "Checking Area #" line.
  ClearBlock(1, 9, 80, 9, 7, 0);
  DrawPassPanel(" Searching for lost files ", "DOS Files checked: 0", "YAX Files added  : 0", AreaTitle());
}

void ScreenPresenter::Checked() {
  PutText(panel_ == Panel::kScan ? kScanCountCol : kPassCountCol, kCheckedRow, kCountFg, kPanelBg,
          NumberText(++checked_) + "  ");
}

void ScreenPresenter::Appended(std::string_view) {
  ++lostAdded_;
  PutText(kScanCountCol, kAddedRow, kCountFg, kPanelBg, NumberText(++added_) + " ");
}

// A pass that follows draws its own panel over this one; the area's end clears it otherwise.
void ScreenPresenter::ScanEnded() { panel_ = Panel::kScanEnded; }

void ScreenPresenter::PassStarted(Source source) {
  panel_ = Panel::kPass;
  checked_ = 0;
  added_ = 0;
  DrawPassPanel(AreaTitle(), "YAX Files checked :  0",
                source == Source::kDiz ? ".DIZ Desc's added :  0" : "FBBS Desc's added :  0");
}

void ScreenPresenter::LookupStarted(std::string_view) {
  PutCentered(kBottomRow, kEdgeLabelFg, kLabelBg, " Checking for FILE_ID.DIZ ");
}

// The label covered part of the panel's bottom edge, which is drawn again.
void ScreenPresenter::LookupEnded(std::string_view, const ArchiveOutcome&) {
  PutCentered(kBottomRow, kPanelFg, kPanelBg, std::string(35, kHorizontalLine));
}

void ScreenPresenter::Described(Source source, std::string_view, std::string_view) {
  if (source == Source::kDiz) ++dizFound_;
  PutText(kPassCountCol, kAddedRow, kCountFg, kPanelBg, NumberText(++added_) + "  ");
}

void ScreenPresenter::PassEnded(Source) {
  if (added_ == 0) PutText(kNoneCol, kAddedRow, kNoneFg, kPanelBg, "None");
  PutCentered(kMessageRow, kCountFg, kPanelBg, "Description Update Complete");
  ClearPanelRows();
  panel_ = Panel::kNone;
}

}  // namespace support
