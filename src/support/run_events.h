#pragma once
// What happens in a run, as the driver, the scan and the passes tell it. They report what happened
// and draw nothing; the listeners decide what each event shows and count what they need: the
// screen presenter (screen_presenter.h) the DOS screen, the run report (run_report.h) the change
// log and the lines on standard error.
// The events of an area's work come between AreaStarted and AreaEnded and belong to that area.
// Failed(kList) for a list that cannot be opened ends the scan or pass at work: no ScanEnded or
// PassEnded follows it. A list replaced under a pass is told as Failed(kList) before its PassEnded.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/dos_services.h"
#include "support/archive_outcome.h"
#include "support/area.h"

namespace support {

struct Config;

// The two description passes, and the source of a description each stands for.
enum class Source { kDiz, kFbbs };

// What failed, which decides where the screen shows the failure's text.
enum class Failure {
  kStart,            // the host could not be set up
  kConfigMissing,    // MORVELAN.CFG could not be opened
  kInUse,            // another run holds a lock
  kDatabaseMissing,  // FBOARDS.DAT could not be opened
  kTooManyAreas,     // more usable areas than the table holds
  kNoSuchArea,       // the area the command line names is not in FBOARDS.DAT
  kList,             // the area's list could not be opened for the work at hand
  kHeader,           // the area's list could not be opened for its header rewrite
  kMount,            // a mount line's host directory is missing: the drive is unmounted for the run
};

// Every event once, as X(Name, (parameters), (arguments)). The listeners' base and the fan-out
// are made from this list, and every event is pure virtual: a listener that does not say what it
// does with an event does not compile.
// clang-format off
#define MORVELAN_RUN_EVENTS(X)                                                                       \
  /* The run. programPath and arguments are as the host gave them. */                                \
  X(Started, (std::string_view programDir, bool dryRun, std::string_view programPath,                \
              std::string_view arguments), (programDir, dryRun, programPath, arguments))             \
  /* Another run holds lock, and this one waits for it. */                                           \
  X(Waiting, (std::string_view lock), (lock))                                                        \
  /* The lock is this run's; waitMode says the run was ready to wait for it. */                      \
  X(Locked, (std::string_view lock, bool waitMode), (lock, waitMode))                                \
  X(ConfigRead, (const Config& config), (config))                                                    \
  /* Single-area mode: only area number (the record less one) is processed. */                       \
  X(SingleArea, (int64_t number), (number))                                                          \
  /* An area of FBOARDS.DAT, or of the table, that the run does not process, and why. */             \
  X(AreaPassedOver, (int64_t record, std::string_view title, std::string_view reason),               \
    (record, title, reason))                                                                         \
  /* The area at table position (from 1) is processed. */                                            \
  X(AreaStarted, (const Area& area, int position), (area, position))                                 \
  X(AreaEnded, (), ())                                                                               \
  /* A host entry that DOS cannot see (a long name, a second name in another case). */               \
  X(EntryPassedOver, (std::string_view hostDir, std::string_view hostName, std::string_view reason), \
    (hostDir, hostName, reason))                                                                     \
  /* cause: why, where the failing operation can tell. */                                            \
  X(Failed, (Failure failure, std::string_view text, std::string_view file,                          \
             const platform::Cause& cause = {}), (failure, text, file, cause))                       \
  /* Every area of the table was processed. */                                                       \
  X(AreasDone, (), ())                                                                               \
  /* result: how the run ended, as the log words it. */                                              \
  X(Ended, (std::string_view result), (result))                                                      \
  /* The run ended by a signal at a safe point (signalName "SIGTERM"). */                            \
  X(EndedBySignal, (std::string_view signalName), (signalName))                                      \
  /* text: "Runtime error N at LOCATION."; detail: what was wrong with the file, or empty. */        \
  X(RunTimeError, (std::string_view text, std::string_view detail), (text, detail))                  \
                                                                                                     \
  /* The lost-file scan of the area. */                                                              \
  X(ScanStarted, (), ())                                                                             \
  /* One more directory entry the scan counted, or one more record a pass read. */                   \
  X(Checked, (), ())                                                                                 \
  /* A lost file's record was appended to the list. */                                               \
  X(Appended, (std::string_view name), (name))                                                       \
  /* A file of the area's directory that DOS sees and the scan leaves out of the list for now, */    \
  /* and why: "empty", "being-written", "changed-recently", "list-failed". */                        \
  X(EntryLeft, (std::string_view name, std::string_view reason), (name, reason))                     \
  /* A file of the area's directory given a DOS name (--dos-names) before the walk. */               \
  X(Renamed, (std::string_view hostDir, std::string_view oldName, std::string_view newName),         \
    (hostDir, oldName, newName))                                                                     \
  /* The walk is over; the description passes may follow. */                                         \
  X(ScanEnded, (), ())                                                                               \
                                                                                                     \
  /* A description pass over the area's list. */                                                     \
  X(PassStarted, (Source source), (source))                                                          \
  /* The FILE_ID.DIZ pass looks for the member in path, a record's file (an archive or not), */      \
  /* and the lookup is over with its outcome. */                                                     \
  X(LookupStarted, (std::string_view path), (path))                                                  \
  X(LookupEnded, (std::string_view path, const ArchiveOutcome& outcome), (path, outcome))            \
  X(ArchiverMissing, (std::string_view program, std::string_view archivePath),                       \
    (program, archivePath))                                                                          \
  /* A file under an archiver's name that is no program of this host, passed over (once per */       \
  /* name in the run); chosenHostPath is the program found further on, empty when none was. */       \
  X(ArchiverPassedOver, (std::string_view path, platform::ProgramVerdict verdict,                    \
                         std::string_view chosenHostPath), (path, verdict, chosenHostPath))          \
  /* A record whose placeholder the FILE_ID.DIZ pass leaves as it was, and why. */                   \
  X(ArchiveNotDescribed, (std::string_view archivePath, const ArchiveOutcome& outcome),              \
    (archivePath, outcome))                                                                          \
  /* A record's description was written, from source. */                                             \
  X(Described, (Source source, std::string_view file, std::string_view text),                        \
    (source, file, text))                                                                            \
  /* FILES.BBS deleted once its descriptions were taken. */                                          \
  X(ListingDeleted, (std::string_view path), (path))                                                 \
  X(PassEnded, (Source source), (source))
// clang-format on

class RunEvents {
 public:
  virtual ~RunEvents() = default;

#define MORVELAN_DECLARE_EVENT(name, parameters, arguments) virtual void name parameters = 0;
  MORVELAN_RUN_EVENTS(MORVELAN_DECLARE_EVENT)
#undef MORVELAN_DECLARE_EVENT
};

// Tells every listener, in order; with none, nobody hears.
class EventFanOut final : public RunEvents {
 public:
  explicit EventFanOut(std::vector<RunEvents*> listeners) : listeners_(std::move(listeners)) {}

#define MORVELAN_FORWARD_EVENT(name, parameters, arguments)     \
  void name parameters override {                               \
    for (auto* listener : listeners_) listener->name arguments; \
  }
  MORVELAN_RUN_EVENTS(MORVELAN_FORWARD_EVENT)
#undef MORVELAN_FORWARD_EVENT

 private:
  std::vector<RunEvents*> listeners_;
};

}  // namespace support
