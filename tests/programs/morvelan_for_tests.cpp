// morvelan as the end-to-end tests run it: the program itself, plus the hooks through which a
// test sets what the host answers (MORVELAN_TEST_FREE_SPACE, or MORVELAN_TEST_FREE_SPACE_FILE: a
// file of that form read at each question, after the stop "free-space"), stops the run at a named
// point (MORVELAN_TEST_STOP), runs the front end once per archive instead of in its server
// (MORVELAN_TEST_ONE_CHILD_EACH=1), takes leases as refused, as on a file system without them
// (MORVELAN_TEST_NO_LEASES=1), and learns how many front-end servers the run started
// (MORVELAN_TEST_SERVERS_FILE names the file the count is written to at the end). Built only with
// the tests and never installed, so no installed program reads a variable meant for tests or
// holds a hook (testing/hooked_host_dos.h, testing/unserved_front_end_pool.h).

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/run_driver.h"
#include "platform/plain_output.h"
#include "platform/runtime.h"
#include "testing/free_space_variable.h"
#include "testing/hooked_host_dos.h"
#include "testing/stop_points.h"
#include "testing/unserved_front_end_pool.h"

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  platform::OpenClosedStandardDescriptors();
  driver::ProgramSeams seams;
  seams.makeHost = testing_support::HookedHostDos::Maker();
  seams.runnerSettings = [](childrun::ChildRunner::Settings& settings) {
    if (IsSet("MORVELAN_TEST_ONE_CHILD_EACH")) {
      settings.makeServers =
          [](childrun::FrontEndPool::Settings servers) -> std::unique_ptr<childrun::FrontEndPool> {
        return std::make_unique<testing_support::UnservedFrontEndPool>(servers);
      };
    }
  };
  if (const char* file = std::getenv("MORVELAN_TEST_SERVERS_FILE"); file && *file) {
    seams.runnerMade = [path = std::string(file)](const childrun::ChildRunner& runner) {
      platform::PushExitProc(
          [path, &runner] { std::ofstream(path) << runner.Servers().ServersStarted() << "\n"; });
    };
  }
  const auto freeSpace = testing_support::ParseFreeSpaceVariable(std::getenv(testing_support::kFreeSpaceVariable));
  const char* spaceFile = std::getenv("MORVELAN_TEST_FREE_SPACE_FILE");
  testing_support::StopPlan stops(std::getenv(testing_support::kStopVariable));
  const bool leasesRefused = IsSet("MORVELAN_TEST_NO_LEASES");
  seams.hostStarted = [&freeSpace, spaceFile, &stops, leasesRefused](platform::HostDos& host) {
    auto& dos = static_cast<testing_support::HookedHostDos&>(host);
    dos.SetLeasesRefused(leasesRefused);
    if (!freeSpace.empty()) {
      dos.SetFreeSpaceOverride([freeSpace](int drive) -> std::optional<int64_t> {
        const auto found = freeSpace.find(drive);
        if (found == freeSpace.end()) return std::nullopt;
        return found->second;
      });
    } else if (spaceFile != nullptr && *spaceFile != '\0') {
      // Read again at each question, after the stop where the test may have changed it.
      dos.SetFreeSpaceOverride([&stops, path = std::string(spaceFile)](int drive) -> std::optional<int64_t> {
        stops.Reached("free-space", std::string(1, static_cast<char>('A' + drive - 1)));
        std::ifstream in(path);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        const auto values = testing_support::ParseFreeSpaceVariable(text.c_str());
        const auto found = values.find(drive);
        if (found == values.end()) return std::nullopt;
        return found->second;
      });
    }
    if (stops.Plans("append"))
      dos.SetBeforeAppendHook([&stops](const std::string& dosPath) { stops.Reached("append", dosPath); });
  };
  driver::RunDriver(argc, argv, seams);
}
