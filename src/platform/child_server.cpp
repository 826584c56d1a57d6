#include "platform/child_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/child_server_protocol.h"
#include "platform/retried_io.h"

namespace platform {
namespace {

static_assert(kServerChannelFd == kInheritedFd);

// More members than any request of the program names: a server that says otherwise is ended.
constexpr uint32_t kMaxMembersBack = 16;
// Replies taken from the channel in one wake of the wait.
constexpr int kMessagesPerWake = 8;

// One whole message, or nullopt when the other end has closed, failed, sent one too long or sent
// nothing yet (wouldBlock then).
std::optional<std::string> ReceiveMessage(int fd, bool& wouldBlock) {
  static std::vector<char> buffer(kMaxReplyBytes);
  const ssize_t n =
      RetryInterrupted([&] { return recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC); });
  wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (n <= 0 || static_cast<std::size_t>(n) > buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

constexpr int kMaxTreeDepth = 64;

// Only a name the server's own kind of directory can have: nothing that leads elsewhere.
bool IsKeptDirName(const std::string& name) {
  if (name.empty()) return true;
  // The 64 characters include the ten of the prefix. The loop skips only the leading dot, so a
  // slash or second dot, as in .morvelan-a/.., is refused.
  if (!name.starts_with(".morvelan-") || name.size() > 64) return false;
  for (const char c : name.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Removes name in dirFd, a directory with everything below it; links are removed, never followed.
// A directory deeper than kMaxTreeDepth is moved up into topFd (the tree's own top) instead of
// entered, and emptied from there on a later pass, so a tree of any depth goes.
bool RemoveTreeAt(int dirFd, const std::string& name, int depth, int topFd) {
  if (unlinkat(dirFd, name.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  if (depth >= kMaxTreeDepth) {
    static unsigned moved = 0;
    return renameat(dirFd, name.c_str(), topFd, (".deep-" + std::to_string(++moved)).c_str()) == 0;
  }
  const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool changed = false;
  for (bool again = true; again;) {
    again = false;
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(dup(fd))) {
      rewinddir(dir);  // the duplicate shares its place with fd, at the end after a pass
      while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          names.emplace_back(entry->d_name);
      closedir(dir);
    }
    for (const std::string& child : names)
      again |= RemoveTreeAt(fd, child, depth + 1, depth == 0 ? fd : topFd);
    changed |= again;
    again = again && depth == 0;  // the top is read again for what was moved up into it
  }
  close(fd);
  return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || changed;
}

bool SameBytes(int a, int b, off_t sizeBytes) {
  std::vector<char> left(1 << 16);
  std::vector<char> right(1 << 16);
  for (off_t at = 0; at < sizeBytes;) {
    // With full reads, 70000 bytes are compared as 65536, then 4464. Two empty files are equal
    // without a read; a file that shrank meanwhile counts as different.
    const ssize_t n = pread(a, left.data(), left.size(), at);
    if (n <= 0 || pread(b, right.data(), static_cast<std::size_t>(n), at) != n ||
        std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) != 0)
      return false;
    at += n;
  }
  return true;
}

}  // namespace

ChildServer::~ChildServer() { End(); }

void ChildServer::CloseControl() {
  if (controlFd_ >= 0) close(controlFd_);
  controlFd_ = -1;
}

void ChildServer::Stop() {
  busy_ = false;
  // A server whose hello was not taken yet: the name of the directory it keeps, if it said it.
  if (helloPending_ && controlFd_ >= 0) {
    bool wouldBlock = false;
    const std::optional<std::string> message = ReceiveMessage(controlFd_, wouldBlock);
    const std::optional<std::string> kept = message ? DecodeHello(*message) : std::nullopt;
    if (kept && IsKeptDirName(*kept)) keptDirName_ = *kept;
  }
  helloPending_ = false;
  CloseControl();
  if (process_) process_->Terminate();
}

void ChildServer::End() {
  Stop();
  if (process_) process_->End();
  process_.reset();
  // A server that was killed outright had no chance to remove it.
  if (!keptDirName_.empty() && !workDir_.empty()) {
    const int dirFd = open(workDir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      RemoveTreeAt(dirFd, keptDirName_, 0, dirFd);
      close(dirFd);
    }
  }
  keptDirName_.clear();
}

bool ChildServer::Send(const std::string& message) {
  const ssize_t n =
      RetryInterrupted([&] { return send(controlFd_, message.data(), message.size(), MSG_NOSIGNAL); });
  return n == static_cast<ssize_t>(message.size());
}

bool ChildServer::Start(const ChildRequest& server, const std::string& workDir, int& endSignal) {
  return Launch(server, workDir) && AwaitHello(endSignal);
}

bool ChildServer::Launch(const ChildRequest& server, const std::string& workDir) {
  End();
  workDir_ = workDir;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  ChildRequest start = server;
  start.inheritedFd = pair[1];
  process_ = std::make_unique<ChildProcess>();
  const int started = process_->Start(start);
  close(pair[1]);
  controlFd_ = pair[0];
  if (started != 0) {
    End();
    return false;
  }
  helloPending_ = true;
  return true;
}

bool ChildServer::AwaitHello(int& endSignal) {
  helloPending_ = false;
  if (!process_) return false;
  // Until it has said hello, it is not known to be a server at all: nothing it writes is shown.
  bool hello = false;
  bool failed = false;
  endSignal = process_->WaitUntil(
      controlFd_,
      [&] {
        bool wouldBlock = false;
        const std::optional<std::string> message = ReceiveMessage(controlFd_, wouldBlock);
        const std::optional<std::string> kept = message ? DecodeHello(*message) : std::nullopt;
        if (kept && IsKeptDirName(*kept)) {
          keptDirName_ = *kept;
          hello = true;
        } else if (!wouldBlock) {
          failed = true;
        }
      },
      [&] { return hello || failed; }, {}, {});
  if (!hello || endSignal != 0 || !process_->Running()) {
    End();
    return false;
  }
  ++starts_;
  return true;
}

ChildServer::Result ChildServer::Serve(const ChildRequest& server, const std::string& workDir,
                                       const ChildRequest& request,
                                       const std::function<void(std::string_view)>& output,
                                       const std::function<void()>& idle, bool membersBack) {
  Result result;
  if (!Begin(server, workDir, request, membersBack, result)) return result;
  return Finish(output, idle);
}

bool ChildServer::Begin(const ChildRequest& server, const std::string& workDir, const ChildRequest& request,
                        bool membersBack, Result& result, bool awaitHello) {
  assert(!busy_);
  result = {};
  const std::string message =
      EncodeRequest(request.hostPath, request.arguments, request.environment, membersBack);
  if (message.empty()) return false;
  // A server that has gone since its last request (killed, crashed) is started afresh.
  bool sent = Running() && !helloPending_ && Send(message);
  if (!sent && !awaitHello && !Running()) {
    // Its hello is waited for in Finish: the request waits in the channel meanwhile.
    if (!Launch(server, workDir)) return false;
    sent = Send(message);
  } else if (!sent) {
    if (!Start(server, workDir, result.endSignal)) {
      if (result.endSignal != 0) result.outcome = Outcome::kServed;
      return false;
    }
    sent = Send(message);
  }
  if (!sent) {
    End();
    return false;
  }
  result.outcome = Outcome::kServed;
  begun_ = result;
  busy_ = true;
  return true;
}

ChildServer::Result ChildServer::Finish(const std::function<void(std::string_view)>& output,
                                        const std::function<void()>& idle) {
  assert(busy_);
  busy_ = false;
  Result result = begun_;
  // A server that never said hello ran nothing: the request ended without a Done.
  if (helloPending_ && !AwaitHello(result.endSignal)) return result;
  if (!process_) return result;
  bool done = false;
  const auto onControl = [&] {
    // The messages already waiting are taken in one wake, a few at most, so that a server that
    // never stops talking still leaves the wait its look at signals and the terminal.
    for (int taken = 0; taken < kMessagesPerWake && !done; ++taken) {
      bool wouldBlock = false;
      const std::optional<std::string> received = ReceiveMessage(controlFd_, wouldBlock);
      if (!received && wouldBlock) return;
      const std::optional<ServerReply> reply = received ? DecodeReply(*received) : std::nullopt;
      // Closed, or a message it should not send: a server that cannot be trusted with the next.
      if (!reply) {
        process_->End();
        return;
      }
      if (reply->member) {
        // Only for a request that asked for them, each once, and a member the command line has.
        if (*reply->member >= kMaxMembersBack) {
          process_->End();
          return;
        }
        if (result.members.size() <= *reply->member) result.members.resize(*reply->member + 1);
        result.members[*reply->member] = reply->output;
        continue;
      }
      if (!reply->output.empty() && output) output(AsTerminalOutput(reply->output));
      done = reply->done;
      if (done) result.exitCode = reply->exitCode;
    }
  };
  result.endSignal = process_->WaitUntil(
      controlFd_, onControl, [&] { return done; }, output, idle);
  if (!process_->Running()) {
    End();
    result.members.clear();
  }
  return result;
}

bool IsSameProgramFile(const std::string& hostPath, const std::string& knownPath) {
  // O_NONBLOCK keeps open from hanging on a FIFO, which S_ISREG then rejects.
  const int a = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (a < 0) return false;
  const int b = open(knownPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat sa {};
  struct stat sb {};
  bool same = false;
  if (b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode)) {
    same = (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) ||
           (sa.st_size == sb.st_size && SameBytes(a, b, sa.st_size));
  }
  if (b >= 0) close(b);
  close(a);
  return same;
}

bool SameProgramFileJudge::Same(const std::string& hostPath, const std::string& knownPath) {
  struct stat st {};
  if (knownPath.empty() || stat(hostPath.c_str(), &st) != 0) return false;
  // A first lookup creates a zeroed entry, which does not match a real file's stamp and so gets
  // judged. knownPath is not part of the key, so one judge serves one knownPath.
  Judged& judged = judged_[hostPath];
  if (judged.device != st.st_dev || judged.inode != st.st_ino || judged.sizeBytes != st.st_size ||
      judged.modified.tv_sec != st.st_mtim.tv_sec || judged.modified.tv_nsec != st.st_mtim.tv_nsec) {
    judged = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, IsSameProgramFile(hostPath, knownPath)};
  }
  return judged.same;
}

std::string BesideOwnProgramFile(std::string_view name) {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  // readlink adds no terminator, so its count sets the length; a failure leaves an empty string
  // and thus an empty result.
  self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return {};
  return self.substr(0, slash + 1) + std::string(name);
}

}  // namespace platform
