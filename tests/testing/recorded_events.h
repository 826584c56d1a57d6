/*
 * Turns the calls a run makes on its listener into plain text lines, so a test can compare the
 * whole story of a run with an expected list. Each event method formats its arguments and passes
 * the text to Say, which appends it, so the order of lines is the order of the calls. Lines splits
 * a compact expected text into the same form, and Starting picks out one kind of event. Some
 * arguments are left out of the text, so a matching line says nothing about those.
 */
#pragma once
// A listener that keeps each event as one line of the run's story, for the tests of the scan,
// the passes and the driver: "appended README.", "described FILES.BBS A.ZIP Old file".

#include <string>
#include <string_view>
#include <vector>

#include "support/run_events.h"
#include "support/run_state.h"

namespace testing_support {

// "a|b|c" as the lines a, b and c.
inline std::vector<std::string> Lines(std::string_view joined) {
  // Empty pieces are kept: "a||b" gives three lines, "a|" ends with an empty one, and an empty
  // text gives a single empty line rather than none.
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t bar = joined.find('|', start);
    lines.emplace_back(
        joined.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return lines;
    start = bar + 1;
  }
}

class RecordedEvents final : public support::RunEvents {
 public:
  // Open to the tests, which may read it whole or clear it between two runs.
  std::vector<std::string> lines;

  // The two unnamed arguments are not recorded, and a run that is not dry adds no word for it.
  void Started(std::string_view programDir, bool dryRun, std::string_view, std::string_view) override {
    Say("started " + std::string(programDir) + (dryRun ? " dry run" : ""));
  }
  void Waiting(std::string_view lock) override { Say("waiting " + std::string(lock)); }
  void Locked(std::string_view lock, bool waitMode) override {
    Say("locked " + std::string(lock) + (waitMode ? " waiting allowed" : ""));
  }
  // Of the configuration only fboardsDir goes into the line; a difference in other settings does
  // not show.
  void ConfigRead(const support::Config& config) override { Say("config " + config.fboardsDir); }
  void SingleArea(int64_t number) override { Say("single area " + std::to_string(number)); }
  void AreaPassedOver(int64_t record, std::string_view title, std::string_view reason) override {
    Say("passed over " + std::to_string(record) + " " + std::string(title) + " " + std::string(reason));
  }
  void AreaStarted(const support::Area& area, int position) override {
    Say("area " + std::to_string(position) + " " + area.title);
  }
  void AreaEnded() override { Say("area ended"); }
  void EntryPassedOver(std::string_view, std::string_view hostName, std::string_view reason) override {
    Say("entry passed over " + std::string(hostName) + " " + std::string(reason));
  }
  // The file and the reason appear only when present. With text T, file F and a known cause R the
  // line ends "T F reason=R"; with neither it ends at T.
  void Failed(support::Failure failure, std::string_view text, std::string_view file,
              const platform::Cause& cause) override {
    Say("failed " + std::string(kFailureWords[static_cast<int>(failure)]) + " " + std::string(text) +
        (file.empty() ? "" : " " + std::string(file)) + (cause.Known() ? " reason=" + cause.reason : ""));
  }
  void AreasDone() override { Say("areas done"); }
  void Ended(std::string_view result) override { Say("ended " + std::string(result)); }
  void EndedBySignal(std::string_view signalName) override { Say("ended by " + std::string(signalName)); }
  void RunTimeError(std::string_view text, std::string_view) override {
    Say("run-time error " + std::string(text));
  }
  void ScanStarted() override { Say("scan"); }
  void Checked() override { Say("checked"); }
  void Appended(std::string_view name) override { Say("appended " + std::string(name)); }
  void EntryLeft(std::string_view name, std::string_view reason) override {
    Say("left " + std::string(name) + " " + std::string(reason));
  }
  void Renamed(std::string_view, std::string_view oldName, std::string_view newName) override {
    Say("renamed " + std::string(oldName) + " " + std::string(newName));
  }
  void ScanEnded() override { Say("scan ended"); }
  void PassStarted(support::Source source) override { Say("pass " + SourceWord(source)); }
  void LookupStarted(std::string_view path) override { Say("looking up " + std::string(path)); }
  // Gives only the word for the outcome's reason; outcome.why is added by ArchiveNotDescribed
  // alone.
  void LookupEnded(std::string_view path, const support::ArchiveOutcome& outcome) override {
    Say("looked up " + std::string(path) + " " + std::string(support::RowOf(outcome.reason).word));
  }
  void ArchiverMissing(std::string_view program, std::string_view archivePath) override {
    Say("archiver missing " + std::string(program) + " " + std::string(archivePath));
  }
  // The verdict is written as its number, so renumbering ProgramVerdict changes the lines that
  // tests expect.
  void ArchiverPassedOver(std::string_view path, platform::ProgramVerdict verdict,
                          std::string_view chosenHostPath) override {
    Say("passed over archiver " + std::string(path) + " " + std::to_string(static_cast<int>(verdict)) +
        (chosenHostPath.empty() ? "" : " using " + std::string(chosenHostPath)));
  }
  void ArchiveNotDescribed(std::string_view archivePath, const support::ArchiveOutcome& outcome) override {
    Say("not described " + std::string(archivePath) + " " + std::string(support::RowOf(outcome.reason).word) +
        (outcome.why.empty() ? "" : " " + outcome.why));
  }
  void Described(support::Source source, std::string_view file, std::string_view text) override {
    Say("described " + SourceWord(source) + " " + std::string(file) + " " + std::string(text));
  }
  void ListingDeleted(std::string_view path) override { Say("deleted " + std::string(path)); }
  void PassEnded(support::Source source) override { Say("pass ended " + SourceWord(source)); }

  // The lines that begin with prefix.
  std::vector<std::string> Starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.starts_with(prefix)) found.push_back(line);
    return found;
  }

 private:
  // Indexed by the numeric value of support::Failure, so the words must stand in the order of its
  // values, and a new value needs a word here before Failed can record it.
  static constexpr std::string_view kFailureWords[] = {
      "start", "config-missing", "in-use", "database-missing", "too-many-areas", "no-such-area",
      "list",  "header",         "mount"};
  // Any source other than kDiz is written as FILES.BBS, so a further source would need its own
  // word to be told apart.
  static std::string SourceWord(support::Source source) {
    return source == support::Source::kDiz ? "FILE_ID.DIZ" : "FILES.BBS";
  }
  void Say(std::string line) { lines.push_back(std::move(line)); }
};

}  // namespace testing_support
