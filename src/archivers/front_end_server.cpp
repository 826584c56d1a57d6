#include "archivers/front_end_server.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "archivers/command_line.h"
#include "archivers/front_end.h"
#include "archivers/readers.h"
#include "archivers/sandbox.h"
#include "archivers/sandboxed_decode.h"
#include "archivers/work_dir.h"
#include "platform/child_server_protocol.h"
#include "platform/retried_io.h"

namespace archivers {
namespace {

constexpr int kExitChannelFailed = 1;
constexpr int kExitUnsoundMessage = 2;
constexpr int kExitNoSandbox = 4;

// One whole message, blocking; nullopt when the channel is closed (closed set) or fails.
std::optional<std::string> Receive(int fd, bool& closed) {
  // Made once: a request's room is far larger than a request.
  static std::vector<char> buffer(platform::kMaxRequestBytes);
  const ssize_t n =
      platform::RetryInterrupted([&] { return recv(fd, buffer.data(), buffer.size(), MSG_TRUNC); });
  closed = n == 0;
  if (n <= 0 || static_cast<std::size_t>(n) > buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool Send(int fd, const std::string& message) {
  const ssize_t n =
      platform::RetryInterrupted([&] { return send(fd, message.data(), message.size(), MSG_NOSIGNAL); });
  return n == static_cast<ssize_t>(message.size());
}

struct Captured {
  int controlFd;
  std::string pending;
  bool sound;
};

ssize_t CapturedWrite(void* cookie, const char* bytes, size_t size) {
  auto& captured = *static_cast<Captured*>(cookie);
  captured.pending.append(bytes, size);
  while (captured.sound && captured.pending.size() > platform::kMaxOutputChunkBytes) {
    const std::string_view chunk(captured.pending.data(), platform::kMaxOutputChunkBytes);
    captured.sound = Send(captured.controlFd, platform::EncodeOutput(chunk));
    captured.pending.erase(0, platform::kMaxOutputChunkBytes);
  }
  return static_cast<ssize_t>(size);
}

bool IsSeqPacketSocket(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

}  // namespace

// The requests, once the server's sandbox, kept directory and decoders are in place.
static int ServeOnChannel(int controlFd, const std::string& kept, const RunOneFunction& runOne,
                          DecoderPool& decoders);

bool IsServeCommandLine(const std::vector<std::string>& argv) {
  return argv.size() == 3 && argv[1] == "--serve" && !ArchiverForProgramName(argv[0]) && !argv[2].empty();
}

int ServeRequests(int controlFd, const std::string& workDir, const RunOneFunction& runOne) {
  if (!IsSeqPacketSocket(controlFd)) return kExitChannelFailed;
  // A parent that ends without closing the channel (killed at once) takes the server with it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return kExitChannelFailed;
  // One private directory for every request, instead of one made and removed for each; made
  // before the sandbox, which lets the server write nothing else.
  const int workDirFd = open(workDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string error;
  const std::string kept = workDirFd >= 0 ? WorkDir::KeepOne(workDirFd, error) : std::string();
  if (workDirFd >= 0) close(workDirFd);
  // Bounded in all where it can be, before the sandbox, which could no longer mount it.
  const std::string privateDir = kept.empty() ? std::string() : WorkDir::BoundKept(workDir + "/" + kept);
  if (!EnterServerSandbox(workDir, privateDir).ok) {
    WorkDir::RemoveKept();
    return kExitNoSandbox;
  }
  PrepareDecoderFilters();
  PrepareReaders();
  int exitCode;
  {
    DecoderPool decoders(DecodeJobMembers);
    // Its sandbox entered once for the pass; a server that cannot have it forks a decoder of
    // its own for each archive.
    if (WorkDir* keptDir = WorkDir::Kept()) decoders.StartZygote(*keptDir);
    exitCode = ServeOnChannel(controlFd, kept, runOne, decoders);
  }
  WorkDir::RemoveKept();
  return exitCode;
}

static int ServeOnChannel(int controlFd, const std::string& kept, const RunOneFunction& runOne,
                          DecoderPool& decoders) {
  if (!Send(controlFd, platform::EncodeHello(kept))) return kExitChannelFailed;

  // Standard output and standard error of a request, one stream as they are one terminal for a
  // child: sent on in chunks as it grows, the rest with Done.
  Captured captured{controlFd, {}, true};
  cookie_io_functions_t functions{};
  functions.write = CapturedWrite;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(fopencookie(&captured, "w", functions),
                                                               std::fclose);
  std::FILE* out = stream.get();
  if (out == nullptr) return kExitChannelFailed;
  setvbuf(out, nullptr, _IONBF, 0);

  std::vector<std::string> environment;
  std::vector<char*> environmentPointers;
  while (true) {
    bool closed = false;
    const std::optional<std::string> message = Receive(controlFd, closed);
    if (!message) return closed ? 0 : kExitChannelFailed;
    std::optional<platform::ServedRequest> request = platform::DecodeRequest(*message);
    if (!request) return kExitUnsoundMessage;
    // The request's environment, whole, as a process of its own would have been given it.
    environment = std::move(request->environment);
    UseEnvironment(environment, environmentPointers);
    ForgetNoLandlockNotice();

    std::vector<std::optional<std::string>> members;
    const int exitCode = runOne(request->arguments, out, request->membersBack ? &members : nullptr, decoders);
    std::fflush(out);
    // The members before Done, so that Done still ends the request; an output chunk too.
    for (std::size_t i = 0; captured.sound && i < members.size(); ++i)
      if (members[i])
        captured.sound = Send(controlFd, platform::EncodeMember(static_cast<uint32_t>(i), *members[i]));
    if (!captured.sound ||
        !Send(controlFd, platform::EncodeDone(static_cast<uint8_t>(exitCode), captured.pending)))
      return kExitChannelFailed;
    captured.pending.clear();
  }
}

}  // namespace archivers
