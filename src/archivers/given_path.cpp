#include "archivers/given_path.h"

namespace archivers {

bool IsHostPath(std::string_view given) {
  bool drive = given.size() >= 2 && given[1] == ':' &&
               ((given[0] >= 'A' && given[0] <= 'Z') || (given[0] >= 'a' && given[0] <= 'z'));
  return !drive && given.find('/') != std::string_view::npos;
}

std::optional<std::string> HostPathOf(std::string_view given, const platform::DriveMap* drives) {
  if (IsHostPath(given)) return std::string(given);
  if (drives == nullptr) return std::nullopt;
  return drives->ToHost(given);
}

std::optional<std::string> MappedByParent(std::string_view given,
                                          const std::vector<platform::HostPathPair>& mapped) {
  if (IsHostPath(given)) return std::nullopt;
  for (const platform::HostPathPair& pair : mapped)
    if (pair.dosPath == given) return pair.hostPath;
  return std::nullopt;
}

}  // namespace archivers
