#pragma once
// The front end as a server (`morvelan-archiver --serve WORKDIR`, started by Morvelan alone, with
// its end of a socket pair as descriptor 3): it enters its own sandbox, says hello, and then runs
// one request after another, each as the front end started with that request's arguments and
// environment would have run. What the request writes (its lines, and what its decoder writes) goes
// back over the channel in order, and Done ends it (platform/child_server_protocol.h). It ends
// when the parent closes its end, and at once on a message it cannot read.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archivers/sandboxed_decode.h"

namespace archivers {

// True when argv asks for the server: `--serve WORKDIR` under a name that is none of the five.
bool IsServeCommandLine(const std::vector<std::string>& argv);

// RunOne runs the front end for one argv (argv[0] the program path) as main would, writing to out
// what it would write to standard output and standard error; with membersBack (a Keep request)
// the members come back there instead of being placed; its archives decoded by decoders, the
// server's pool with its zygote (RunFrontEnd). The exit code of the server: 0 when the parent
// closed the channel.
using RunOneFunction =
    std::function<int(const std::vector<std::string>& argv, std::FILE* out,
                      std::vector<std::optional<std::string>>* membersBack, Decoders& decoders)>;
int ServeRequests(int controlFd, const std::string& workDir, const RunOneFunction& runOne);

}  // namespace archivers
