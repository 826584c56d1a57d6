#include "driver/run_driver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "childrun/child_run.h"
#include "describe/diz_import.h"
#include "driver/options.h"
#include "driver/run_loop.h"
#include "lostfiles/lost_file_scan.h"
#include "platform/dry_run_dos.h"
#include "platform/host_dos.h"
#include "platform/runtime.h"
#include "platform/terminal.h"
#include "support/event_log.h"
#include "support/run_report.h"
#include "support/run_state.h"
#include "support/screen_presenter.h"
#include "support/text.h"

namespace driver {
namespace {

constexpr int kUsageExitCode = 2;
// The longest program path the run keeps, as RunState::programDir holds at most 80.
constexpr std::size_t kMaxProgramPath = 80;

std::string ProgramName(int argc, char** argv) {
  std::string name = argc > 0 && argv[0] ? argv[0] : "morvelan";
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string_view PassedOverText(platform::HostDos::PassedOver why) {
  switch (why) {
    case platform::HostDos::PassedOver::kNotDosName:
      return "not-dos-name";
    case platform::HostDos::PassedOver::kSameNameInOtherCase:
      return "case-twin";
    case platform::HostDos::PassedOver::kTooLarge:
      return "too-large";
    case platform::HostDos::PassedOver::kNotFileOrDirectory:
      return "not-a-file";
    case platform::HostDos::PassedOver::kDosDeviceName:
      return "dos-device-name";
    case platform::HostDos::PassedOver::kLinkOutsideDrives:
      return "link-outside-drives";
    case platform::HostDos::PassedOver::kUntrustedLink:
      return "untrusted-link";
  }
  return "unknown";
}

std::string_view RunEndText(RunEnd end) {
  switch (end) {
    case RunEnd::kConfigMissing:
      return "config-missing";
    case RunEnd::kDatabaseMissing:
      return "database-missing";
    case RunEnd::kAreaOutOfRange:
      return "area-out-of-range";
    case RunEnd::kLockHeld:
      return "in-use";
    case RunEnd::kComplete:
      return "complete";
  }
  return "unknown";
}

// Run from where it is installed, the program looks for its configuration there, which the
// screen's message alone does not make plain to a sysop who put it on PATH.
std::string InstallDirHint(const std::string& programName, const std::string& hostDir) {
  const std::string file = hostDir + (hostDir.ends_with('/') ? "" : "/") + programName;
  return programName +
         ": Morvelan looks for MORVELAN.CFG, MORVELAN.DRV and MORVELAN.EXT in the directory of " +
         "the program file, here " + hostDir +
         ", where it is installed; run it through a link in the board's " + "utility directory (ln -s " +
         file + " UTILITY-DIRECTORY/).";
}

}  // namespace

void RunDriver(int argc, char** argv, const ProgramSeams& seams) {
  // Options come first: a usage error, --help and --version touch neither the board nor the
  // terminal.
  const Options options = ParseOptions(argc, argv);
  const std::string programName = ProgramName(argc, argv);
  if (!options.error.empty()) {
    std::fprintf(stderr, "%s: %s\n%s", programName.c_str(), options.error.c_str(),
                 UsageText(programName).c_str());
    std::exit(kUsageExitCode);
  }
  if (options.help) {
    std::fputs(UsageText(programName).c_str(), stdout);
    std::exit(0);
  }
  if (options.version) {
    std::puts("morvelan " MORVELAN_VERSION);
    std::exit(0);
  }
  std::unique_ptr<support::EventLog> log;
  if (options.logPath) {
    std::string error;
    log = support::EventLog::Open(*options.logPath, &error);
    if (!log) {
      std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
      std::exit(kUsageExitCode);
    }
    log->SetDryRun(options.dryRun);
  }

  // Signals are noted before the terminal is taken over: one that came between the two would end
  // the process with line wrap and echo still off.
  platform::InstallSignalHandlers();
  platform::StartTerminal({.charset = options.charset});
  support::ScreenPresenter::ShowBanner();
  support::ScreenPresenter presenter;
  support::RunReport report(log.get());
  support::EventFanOut events({&presenter, &report});
  support::RunState run;
  run.events = &events;
  if (log) {
    platform::SetRunTimeErrorListener([&events](std::string_view message, std::string_view detail) {
      events.RunTimeError(message, detail);
    });
  }
  platform::SetSignalEndListener(
      [&events](std::string_view signalName) { events.EndedBySignal(signalName); });

  // A mount table that does not parse, or a program path DOS cannot hold, ends the run here,
  // under the banner, before anything is touched.
  auto start = platform::HostDos::Start(argc > 0 ? argv[0] : "", platform::MountTableSource::kBesideProgram,
                                        seams.makeHost);
  if (!start.dos) {
    run.Tell().Failed(support::Failure::kStart, start.error, {});
    platform::Halt(kFailureExitCode);
  }
  platform::HostDos& hostDos = *start.dos;
  if (seams.hostStarted) seams.hostStarted(hostDos);
  // Heard with or without a log: the names DOS cannot hold are told on standard error as well.
  hostDos.SetPassedOverHook(
      [&events](std::string_view hostDir, std::string_view hostName, platform::HostDos::PassedOver why) {
        events.EntryPassedOver(hostDir, hostName, PassedOverText(why));
      });
  run.dos = &hostDos;
  const std::string programPath = support::Cut(hostDos.ProgramPath(), kMaxProgramPath);
  run.programDir =
      support::NormaliseDir(support::PathPart(hostDos, support::PathPiece::kDirectory, programPath));
  run.programFileDir = hostDos.ProgramFileDir();
  run.fill = options.fill;
  run.waitForOtherRun = options.wait;
  run.waitSeconds = options.waitSeconds;
  run.dosNames = options.dosNames;
  run.minAgeSeconds = options.minAgeSeconds;
  // A dry run goes through every step on a copy of what it would change; only the working files
  // the archivers leave in the program's directory are real, and are cleaned up as usual.
  platform::DryRunDos dryRunDos(hostDos);
  if (options.dryRun) {
    const std::vector<std::string> workFiles = describe::LookupWorkFiles(run.programDir);
    dryRunDos.PassThroughDeletes({workFiles.begin(), workFiles.end()});
    run.dos = &dryRunDos;
  }
  std::string argumentText;
  for (const auto& argument : options.arguments) argumentText += (argumentText.empty() ? "" : " ") + argument;
  run.Tell().Started(run.programDir, options.dryRun, hostDos.ProgramPath(), argumentText);
  // A drive whose directory is missing is unmounted for the run; its areas are passed over.
  for (const platform::MissingMount& missing : hostDos.Drives().Mounts().Missing()) {
    const std::string text = "Drive " + std::string(1, missing.letter) +
                             ": is not mounted in this run: its host directory \"" + missing.given + "\" (" +
                             missing.file + ", line " + std::to_string(missing.line) + ") is not there";
    run.Tell().Failed(support::Failure::kMount, text, {}, {missing.reason, missing.words});
  }

  childrun::ChildRunner::Settings runnerSettings;
  runnerSettings.servers.jobs = options.jobs;
  if (seams.runnerSettings) seams.runnerSettings(runnerSettings);
  // Lives to the process's end: this function never returns, and the exit chain ends its servers
  // and releases its swap file however the run ends.
  childrun::ChildRunner runner(run, std::move(runnerSettings));
  platform::PushExitProc([&runner] { runner.End(); });
  runner.HandTo(run);
  if (seams.runnerMade) seams.runnerMade(runner);

  // MORVELAN.EXT is read once for the run, and again only when it changes.
  lostfiles::ExclusionList exclusions;
  const RunEnd end =
      RunLoop(run, options.arguments, [&exclusions](support::RunState& state, const support::Area& area) {
        lostfiles::ScanLostFiles(state, area, exclusions);
      });
  if (end == RunEnd::kConfigMissing && hostDos.ProgramInInstallDir())
    platform::PushClosingNote(InstallDirHint(programName, hostDos.ProgramHostDir()));
  events.Ended(RunEndText(end));
  platform::Halt(ExitCodeOf(end));
}

}  // namespace driver
