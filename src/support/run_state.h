#pragma once
// The run's settings and services. The run driver owns them and sets them; the passes read them.
// The area at work is handed to them apart (area.h); what the run did is told as events
// (run_events.h), and each listener counts what it shows.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/archive_outcome.h"
#include "support/run_events.h"

namespace platform {
class DosServices;
}

namespace support {

struct Config {
  std::string fboardsDir;  // upper case, ends in a backslash; at most 80
  bool killFbbs = false;
  std::string sysopName;  // at most 80
  bool useDiz = false;
};

struct RunState {
  // In a dry run an overlay that keeps every change in memory.
  platform::DosServices* dos = nullptr;
  // Who hears what the run does: the screen presenter and the run report in the program; null,
  // nobody.
  RunEvents* events = nullptr;
  RunEvents& Tell() const {
    static EventFanOut nobody({});
    return events != nullptr ? *events : nobody;
  }
  // The child runner (childrun::ChildRunner::Run in the program; a fake in tests). programHostPath
  // is the host path programPath maps to as the step before found it a moment ago; empty: the
  // runner maps it.
  std::function<ChildRunResult(std::string_view programPath, std::string_view commandLine,
                               std::string_view programHostPath)>
      runChild;
  // The same child asked for ahead of its turn (childrun::ChildRunner::RunAhead): kBegun when it is under
  // way (its runChild in turn then takes its result), kFull when as many as may run are under way
  // already, kNotServed when that program never runs ahead, kOff when nothing does in this run
  // (one job). Unset: nothing runs ahead.
  enum class Ahead { kBegun, kFull, kNotServed, kOff };
  std::function<Ahead(std::string_view programPath, std::string_view commandLine)> runChildAhead;
  // Called when a pass that runs children has ended: what the child runner keeps for a pass (a
  // front end's server) goes. Unset in tests.
  std::function<void()> childPassEnded;
  // --fill: the description passes run in every area whose list holds a placeholder, also when
  // the scan added nothing (a run that ended early, an archiver that was missing).
  bool fill = false;
  // --wait: a run that finds another on its program directory or board waits for it to end.
  bool waitForOtherRun = false;
  // --wait=SECONDS: the wait ends, as a held lock does, after that long.
  std::optional<int64_t> waitSeconds;
  // --dos-names: files whose host names DOS cannot hold are given DOS names before the walk.
  bool dosNames = false;
  // --min-age=SECONDS: lost files changed less than that long ago are left for the next run.
  int64_t minAgeSeconds = 0;
  // The DOS directory of the program's own file with links resolved (where an install puts the
  // archiver front ends), searched for an archiver after PATH; empty when it has no DOS name.
  std::string programFileDir;
  // Archivers already reported as found nowhere in this run: each is told once.
  std::set<std::string> missingArchivers;
  // Archiver names whose files that are no program of this host were told of in this run.
  std::set<std::string> passedOverArchivers;
  // What the archiver search found for each archiver name, kept while nothing it looked at has
  // changed (describe/archiver_select.cpp keeps and reads it).
  struct KeptArchiverSearch {
    std::string pathList;          // PATH as the search read it
    std::string currentDirectory;  // and the current directory
    std::string found;             // a full DOS path; empty when none runs here
    // The host path found maps to, as the last look at it (the search, or the check that kept
    // it) found it; empty when there is none.
    std::string foundHostPath;
    std::vector<std::pair<std::string, platform::ProgramVerdict>> passedOver;
    // Every path the search looked at, in its order, with its stamp taken before the look.
    std::vector<std::pair<std::string, platform::FileStamp>> looked;
  };
  std::map<std::string, KeptArchiverSearch, std::less<>> archiverSearches;

  std::string programDir;  // upper case, ends in a backslash; at most 80
  int32_t areaArgument = 0;
  Config config;
  // Areas processed so far: the number the next area's panels show.
  int64_t areaCounter = 0;
};

}  // namespace support
