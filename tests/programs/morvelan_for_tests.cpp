// morvelan as the end-to-end tests run it: the program itself, plus the hooks through which a
// test sets what the host answers (MORVELAN_TEST_FREE_SPACE) and stops the run at a named point
// (MORVELAN_TEST_STOP). Built only with the tests and never installed, so no installed program
// reads a variable meant for tests.

#include <cstdlib>
#include <optional>

#include "driver/run_driver.h"
#include "platform/host_dos.h"
#include "platform/plain_output.h"
#include "testing/free_space_variable.h"
#include "testing/stop_points.h"

int main(int argc, char** argv) {
  platform::OpenClosedStandardDescriptors();
  const auto freeSpace = testing_support::ParseFreeSpaceVariable(std::getenv(testing_support::kFreeSpaceVariable));
  testing_support::StopPlan stops(std::getenv(testing_support::kStopVariable));
  driver::RunMorvelan(argc, argv, [&freeSpace, &stops](platform::HostDos& dos) {
    if (!freeSpace.empty()) {
      dos.SetFreeSpaceOverride([freeSpace](int drive) -> std::optional<int64_t> {
        const auto found = freeSpace.find(drive);
        if (found == freeSpace.end()) return std::nullopt;
        return found->second;
      });
    }
    if (stops.Plans("append"))
      dos.SetBeforeAppendHook([&stops](const std::string& dosPath) { stops.Reached("append", dosPath); });
  });
}
