#pragma once
// The front end from command line to exit code: the archiver it stands for, the paths, the
// archive's kind, the readers, the placing of each member and the lines it prints.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace archivers {

// Exit codes.
inline constexpr int kExitExtracted = 0;      // every named member was placed
inline constexpr int kExitMemberMissing = 1;  // a named member is not in the archive
inline constexpr int kExitArchiveUnreadable =
    2;  // the archive, or a member of it, could not be read or placed
inline constexpr int kExitBadCommandLine = 3;

// A path from the command line to the host path it stands for; nullopt when it has none.
using PathResolver = std::function<std::optional<std::string>(std::string_view given)>;

// Argv as main receives it. Prints to out (the banner and one line per member) and err (a
// refused command line).
int RunFrontEnd(const std::vector<std::string>& argv, const PathResolver& toHost, std::FILE* out,
                std::FILE* err);

// For the server, between requests: the decoder of the next archive forked now (PrepareDecoder), in
// the kept work directory, if there is one.
void PrepareNextDecoder();

}  // namespace archivers
