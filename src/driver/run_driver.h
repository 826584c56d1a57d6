#pragma once
// The program's main routine: start-up, configuration, area selection, the area loop, totals.

#include <functional>

namespace platform {
class HostDos;
}

namespace driver {

// Called once the host's DOS services are set up and before the board is touched. The program
// the tests run sets its hooks here; the installed program passes none.
using HostSetUp = std::function<void(platform::HostDos&)>;

// Never returns: every end goes through platform::Halt.
[[noreturn]] void RunMorvelan(int argc, char** argv, const HostSetUp& setUp = {});

}  // namespace driver
