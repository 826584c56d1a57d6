#include "platform/dos_services.h"

extern char** environ;

namespace platform {

std::vector<std::string> DosServices::ChildEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    environment.emplace_back(*entry);
  return environment;
}

}  // namespace platform
