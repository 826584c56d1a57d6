#pragma once
// Decoding an archive in a process of its own under EnterSandbox, and judging how it ended. The
// decoder lists the archive and decodes the members into the private directory; the caller,
// outside the sandbox, checks and places what it kept. A decoder the kernel ends (a broken rule,
// a crash, memory past its limit) costs that archive alone: its members are reported not read.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/sandbox.h"
#include "archivers/work_dir.h"

namespace archivers {

// One member's outcome, as it is printed after "Extracting NAME ... ".
struct DecodedMember {
  std::string text;
  int exitCode = 0;   // kExitExtracted, kExitMemberMissing or kExitArchiveUnreadable
  bool kept = false;  // its data lies in the private directory under KeptName(its index)
};

// The name in the private directory under which the member at index is kept.
std::string KeptName(size_t index);

// Decode runs in the child, in the sandbox, and gives one outcome per member (memberCount of them).
// The decoder is its own process group, which is ended with it, so nothing it started outlives it.
// What the group writes to standard output and error (a crash's last words) is handed to
// decoderOutput in its order, before this returns.
using DecodeFunction = std::function<std::vector<DecodedMember>(WorkDir& work)>;
std::vector<DecodedMember> DecodeSandboxed(const SandboxRules& rules, WorkDir& work, size_t memberCount,
                                           const DecodeFunction& decode,
                                           const std::function<void(std::string_view)>& decoderOutput);

}  // namespace archivers
