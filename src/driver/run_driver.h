#pragma once
// The program's main routine: start-up, configuration, area selection, the area loop, totals.

namespace driver {

// Never returns: every end goes through platform::Halt.
[[noreturn]] void RunMorvelan(int argc, char** argv);

}  // namespace driver
