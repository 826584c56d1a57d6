#pragma once
// The front end from command line to exit code: the archiver it stands for, the paths, the
// archive's kind, the readers, the placing of each member and the lines it prints.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/sandboxed_decode.h"
#include "platform/front_end_exit.h"

namespace archivers {

// The exit codes, one per reason (front_end_exit.h).
using platform::kExitArchiveUnreadable;
using platform::kExitBadCommandLine;
using platform::kExitDecoderBrokeRule;
using platform::kExitDecoderFailed;
using platform::kExitDecoderOutOfDisk;
using platform::kExitDecoderOutOfMemory;
using platform::kExitDecoderOutOfTime;
using platform::kExitDecoderTimedOut;
using platform::kExitArchiveNotOpened;
using platform::kExitEncrypted;
using platform::kExitExtracted;
using platform::kExitMemberMissing;
using platform::kExitMemberRefused;
using platform::kExitMethodNotReadable;
using platform::kExitNotWritten;

// A path from the command line to the host path it stands for; nullopt when it has none.
using PathResolver = std::function<std::optional<std::string>(std::string_view given)>;

// Argv as main receives it. Prints to out (the banner and one line per member) and err (a
// refused command line). With membersBack (a server's Keep request), each member that would be
// placed is given there instead (one entry per member, in their order; nullopt for one not
// placed), and nothing is written to the target directory; the lines are the same. The archive is
// decoded by decoders (a server's pool, kept from one request to the next), else by a DecoderPool
// of its own.
using MembersBack = std::vector<std::optional<std::string>>;
int RunFrontEnd(const std::vector<std::string>& argv, const PathResolver& toHost, std::FILE* out,
                std::FILE* err, MembersBack* membersBack = nullptr, Decoders* decoders = nullptr);

// The part of the front end that reads the archive, which runs in each decoder, in the sandbox.
std::vector<DecodedMember> DecodeJobMembers(const DecodeJob& job, WorkDir& work);

}  // namespace archivers
