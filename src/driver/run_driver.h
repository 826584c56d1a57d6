#pragma once
// The program's main routine: start-up, configuration, area selection, the area loop, totals.

#include <functional>

#include "childrun/child_run.h"
#include "platform/host_dos.h"

namespace driver {

// Where the program built for the tests puts its hooks in a run; the installed program passes
// none, and the hooks themselves live in tests/testing.
struct ProgramSeams {
  // Makes the host's DOS services (HostDos::Start's maker).
  platform::HostDos::Maker makeHost;
  // Told of them once they are set up, before the board is touched.
  std::function<void(platform::HostDos&)> hostStarted;
  // Given the child runner's settings before it is made.
  std::function<void(childrun::ChildRunner::Settings&)> runnerSettings;
  // Told of the child runner once it is made.
  std::function<void(const childrun::ChildRunner&)> runnerMade;
};

// Never returns: every end goes through platform::Halt.
[[noreturn]] void RunDriver(int argc, char** argv, const ProgramSeams& seams = {});

}  // namespace driver
