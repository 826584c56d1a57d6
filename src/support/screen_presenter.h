#pragma once
// The DOS screen of a run: every row, column, colour and text the run shows, drawn as the events
// arrive. Rows 1 and 2 the banner and the notice, 3 to 8 the configuration panel, 9 the driver's
// line, 10 to 14 the panel of the scan or pass at work; at the end the totals on 9, 10 and 12.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/run_events.h"
#include "support/run_state.h"

namespace support {

inline constexpr std::string_view kBanner =
    "Y.A.X. v2.7c - Global FILES.BBS/FILE_ID.DIZ to Y.A.X FILES.DIR import utility";

// The four configuration lines for rows 4 to 7.
std::array<std::string, 4> PanelLines(const Config& config);

struct TotalLine {
  std::string text;
  int fg = 0;
};
TotalLine LostAddedLine(int64_t total);
TotalLine DizFoundLine(int64_t total);

class ScreenPresenter final : public RunEvents {
 public:
  // Clears the screen and writes the banner on row 1; the cursor is left at column 1 of row 3,
  // where the start-up's console messages go.
  static void ShowBanner();

  void Started(std::string_view programDir, bool dryRun, std::string_view programPath,
               std::string_view arguments) override;
  void Waiting(std::string_view lock) override;
  // The run goes on past lock: taken, or nothing there to lock.
  void Locked(std::string_view lock, bool waitMode) override;
  void ConfigRead(const Config& config) override;
  void SingleArea(int64_t number) override;
  void AreaStarted(const Area& area, int position) override;
  void AreaEnded() override;
  void Failed(Failure failure, std::string_view text, std::string_view file,
              const platform::Cause& cause) override;
  // The totals of what the run appended and took from FILE_ID.DIZ.
  void AreasDone() override;

  void ScanStarted() override;
  void Checked() override;
  void Appended(std::string_view name) override;
  void ScanEnded() override;

  void PassStarted(Source source) override;
  // The bottom edge's label while the lookup lasts.
  void LookupStarted(std::string_view path) override;
  void LookupEnded(std::string_view path, const ArchiveOutcome& outcome) override;
  void Described(Source source, std::string_view file, std::string_view text) override;
  void PassEnded(Source source) override;

  // Nothing on the screen: the log and standard error tell these, or the screen's end does.
  void AreaPassedOver(int64_t, std::string_view, std::string_view) override {}
  void EntryPassedOver(std::string_view, std::string_view, std::string_view) override {}
  void Ended(std::string_view) override {}
  void EndedBySignal(std::string_view) override {}
  void RunTimeError(std::string_view, std::string_view) override {}
  void EntryLeft(std::string_view, std::string_view) override {}
  void Renamed(std::string_view, std::string_view, std::string_view) override {}
  void ArchiverMissing(std::string_view, std::string_view) override {}
  void ArchiverPassedOver(std::string_view, platform::ProgramVerdict, std::string_view) override {}
  void ArchiveNotDescribed(std::string_view, const ArchiveOutcome&) override {}
  void ListingDeleted(std::string_view) override {}

 private:
  // kScanEnded: the scan's panel stands with no pass drawn over it yet.
  enum class Panel { kNone, kScan, kScanEnded, kPass };

  std::string AreaTitle() const;

  bool configRead_ = false;
  Panel panel_ = Panel::kNone;
  int64_t areaNumber_ = 0;
  std::string title_;
  // The panel's two counters: entries or records checked, and records appended or described.
  int64_t checked_ = 0;
  int64_t added_ = 0;
  // The run's totals, shown as their true value, never wrapped negative.
  int64_t lostAdded_ = 0;
  int64_t dizFound_ = 0;
};

}  // namespace support
