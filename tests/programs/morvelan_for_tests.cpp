// morvelan as the end-to-end tests run it: the program itself, plus the hooks through which a
// test sets what the host answers (MORVELAN_TEST_FREE_SPACE). Built only with the tests and never
// installed, so no installed program reads a variable meant for tests.

#include <cstdlib>
#include <optional>

#include "driver/run_driver.h"
#include "platform/host_dos.h"
#include "platform/plain_output.h"
#include "testing/free_space_variable.h"

int main(int argc, char** argv) {
  platform::OpenClosedStandardDescriptors();
  const auto freeSpace = testing_support::ParseFreeSpaceVariable(std::getenv(testing_support::kFreeSpaceVariable));
  driver::RunMorvelan(argc, argv, [&freeSpace](platform::HostDos& dos) {
    if (freeSpace.empty()) return;
    dos.SetFreeSpaceOverride([freeSpace](int drive) -> std::optional<int64_t> {
      const auto found = freeSpace.find(drive);
      if (found == freeSpace.end()) return std::nullopt;
      return found->second;
    });
  });
}
