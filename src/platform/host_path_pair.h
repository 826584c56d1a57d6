#pragma once
// A DOS path and the host path it maps to, as one process mapped it: handed on to whoever would
// otherwise map it again (a child through its environment, a step of the same turn).

#include <string>

namespace platform {

struct HostPathPair {
  std::string dosPath;  // as the command line gives it
  std::string hostPath;
  bool operator==(const HostPathPair&) const = default;
};

}  // namespace platform
