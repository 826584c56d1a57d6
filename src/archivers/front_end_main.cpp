// The archiver front ends PKUNZIP.EXE, ARJ.EXE, LHA.EXE, RAR.EXE and PKXARC.COM: one program that
// tells by the name it was started under which archiver it stands for.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archivers/front_end.h"
#include "archivers/front_end_server.h"
#include "archivers/given_path.h"
#include "archivers/work_dir.h"
#include "platform/child_server_protocol.h"
#include "platform/dos_paths.h"

namespace {

// One run of the front end for argv, as a process of its own started with it.
int RunOnce(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
            archivers::MembersBack* membersBack = nullptr, archivers::Decoders* decoders = nullptr) {
  // The paths the parent mapped a moment ago, as it did; the mount table is read only once a path
  // not among them needs it, after the command line was found sound.
  const std::vector<platform::HostPathPair> mapped = platform::HostPathsFromParent();
  std::optional<platform::DriveMapResult> drives;
  bool tableReported = false;
  auto toHost = [&](std::string_view given) -> std::optional<std::string> {
    if (auto host = archivers::MappedByParent(given, mapped)) return host;
    if (!drives) {
      drives = platform::LoadDriveMap(platform::FindProgramFile(args.empty() ? "" : args[0].c_str()),
                                      platform::MountTableSource::kParentThenBesideProgram);
    }
    if (!drives->drives && !tableReported) {
      std::fputs(drives->error.c_str(), err);
      tableReported = true;
    }
    return archivers::HostPathOf(given, drives->drives ? &*drives->drives : nullptr);
  };
  return archivers::RunFrontEnd(args, toHost, out, err, membersBack, decoders);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor would be the number of the next file opened (the member being
  // written, say), and the lines meant for the screen would land in it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
  // Output that cannot be written (a reader gone) is dropped; the member is still placed.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  if (archivers::IsServeCommandLine(args)) {
    return archivers::ServeRequests(
        platform::kServerChannelFd, args[2],
        [](const std::vector<std::string>& request, std::FILE* out, archivers::MembersBack* membersBack,
           archivers::Decoders& decoders) { return RunOnce(request, out, out, membersBack, &decoders); });
  }
  // A process of its own for one archive: its private directory can be bounded in all.
  archivers::WorkDir::BoundFromNowOn();
  return RunOnce(args, stdout, stderr);
}
