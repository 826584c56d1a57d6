#pragma once
// The run-wide values and the current-area state. The run driver owns them and sets them; the
// passes read them and raise the totals.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/event_log.h"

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
  platform::DosServices* dos = nullptr;
  // The child runner (childrun::RunChild in the program; a fake in tests).
  std::function<void(std::string_view programPath, std::string_view commandLine)> runChild;
  // The change log of --log, or null. A dry run changes nothing on the board (dos is then an
  // overlay that keeps every change in memory) and says so on screen and in the log.
  EventLog* log = nullptr;
  bool dryRun = false;

  std::string programDir;  // upper case, ends in a backslash; at most 80
  int32_t areaArgument = 0;
  Config config;
  // Totals are shown as their true value, never wrapped negative.
  int64_t lostAddedTotal = 0;
  int64_t dizFoundTotal = 0;
  int64_t areaCounter = 0;

  // Current area.
  std::string dirBase;  // at most 35
  std::string areaDir;
  std::string title;  // at most 26
  std::string listFileName = "FILES.BBS";
};

// One line in the change log, when there is one.
inline void LogEvent(const RunState& run, std::string_view event, const EventLog::Fields& fields) {
  if (run.log) run.log->Write(event, fields);
}

}  // namespace support
