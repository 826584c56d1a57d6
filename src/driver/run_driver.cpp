// Placeholder until the run driver lands: the program starts and ends at once.
#include "driver/run_driver.h"

#include "platform/runtime.h"

namespace driver {

void RunMorvelan(int, char**) { platform::Halt(0); }

}  // namespace driver
