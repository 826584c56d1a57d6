#include "archivers/sandboxed_decode.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "archivers/front_end.h"

namespace archivers {
namespace {

// The decoder's outcomes, as it leaves them in the private directory:
//   "MVD1", member count (32-bit LE), then per member: exit code (8), kept (8), text length
//   (32-bit LE), the text.
constexpr const char* kResultName = "decoded";
constexpr char kResultMagic[4] = {'M', 'V', 'D', '1'};
constexpr size_t kMaxTextBytes = 4096;
constexpr off_t kMaxResultBytes = 1 << 20;

// Exit codes of the decoder process.
constexpr int kDecoderDone = 0;
constexpr int kDecoderOutOfMemory = 3;
constexpr int kDecoderFailed = 4;

constexpr int kStopSignals[3] = {SIGTERM, SIGHUP, SIGINT};

void PutLe32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t GetLe32(const std::string& in, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  return value;
}

bool WriteResult(int dirFd, const std::vector<DecodedMember>& members) {
  std::string bytes(kResultMagic, sizeof kResultMagic);
  PutLe32(bytes, static_cast<uint32_t>(members.size()));
  for (const DecodedMember& member : members) {
    const std::string text = member.text.substr(0, kMaxTextBytes);
    bytes.push_back(static_cast<char>(member.exitCode));
    bytes.push_back(member.kept ? 1 : 0);
    PutLe32(bytes, static_cast<uint32_t>(text.size()));
    bytes += text;
  }
  const int fd = openat(dirFd, kResultName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t written = write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<size_t>(written));
  }
  return close(fd) == 0 && rest.empty();
}

// What the decoder left, read as untrusted: false unless it is whole and well formed.
bool ReadResult(int dirFd, size_t memberCount, std::vector<DecodedMember>& members) {
  const int fd = openat(dirFd, kResultName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxResultBytes) {
    bytes.resize(static_cast<size_t>(st.st_size));
    if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  }
  close(fd);
  if (bytes.size() < 8 || bytes.compare(0, 4, kResultMagic, 4) != 0 || GetLe32(bytes, 4) != memberCount)
    return false;
  size_t at = 8;
  for (size_t i = 0; i < memberCount; ++i) {
    if (bytes.size() - at < 6) return false;
    DecodedMember member;
    member.exitCode = static_cast<uint8_t>(bytes[at]);
    member.kept = bytes[at + 1] == 1;
    const uint32_t length = GetLe32(bytes, at + 2);
    at += 6;
    if (member.exitCode > kExitArchiveUnreadable || length > kMaxTextBytes || bytes.size() - at < length)
      return false;
    member.text = bytes.substr(at, length);
    at += length;
    members.push_back(std::move(member));
  }
  return at == bytes.size();
}

std::vector<DecodedMember> AllNotRead(size_t memberCount, const std::string& reason) {
  return std::vector<DecodedMember>(memberCount,
                                    DecodedMember{"not read: " + reason, kExitArchiveUnreadable});
}

// The reason a decoder that did not finish is given.
std::string WhyNotRead(int status) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return "its decoder broke a rule of the sandbox";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kDecoderOutOfMemory) return "its decoder ran out of memory";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return "its decoder ran out of processor time";
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return std::string("its decoder was ended by SIG") + (name != nullptr ? name : "?");
  }
  return "its decoder failed";
}

[[noreturn]] void RunDecoder(const SandboxRules& rules, WorkDir& work, size_t memberCount,
                             const DecodeFunction& decode) {
  int code = kDecoderFailed;
  try {
    const SandboxResult sandbox = EnterSandbox(rules);
    std::vector<DecodedMember> members;
    if (!sandbox.ok) {
      members = AllNotRead(memberCount, "its sandbox cannot be set up: " + sandbox.error);
    } else {
      if (const SandboxSeams& seams = CurrentSandboxSeams(); seams.insideSandbox) seams.insideSandbox();
      members = decode(work);
    }
    if (members.size() == memberCount && WriteResult(work.Fd(), members)) code = kDecoderDone;
  } catch (const std::bad_alloc&) {
    code = kDecoderOutOfMemory;
  } catch (...) {
    code = kDecoderFailed;
  }
  // No exit handlers: they belong to the front end, and a sanitizer's leak check would trace.
  _exit(code);
}

class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kStopSignals) sigaddset(&held, signalNumber);
    sigprocmask(SIG_BLOCK, &held, &saved_);
  }
  ~StopSignalsHeld() { Release(); }
  void Release() {
    if (released_) return;
    released_ = true;
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t saved_;
  bool released_ = false;
};

}  // namespace

std::string KeptName(size_t index) { return "member-" + std::to_string(index); }

std::vector<DecodedMember> DecodeSandboxed(const SandboxRules& rules, WorkDir& work, size_t memberCount,
                                           const DecodeFunction& decode) {
  if (CurrentSandboxSeams().decodeInProcess) {
    std::vector<DecodedMember> members = decode(work);
    return members.size() == memberCount ? members : AllNotRead(memberCount, "its decoder failed");
  }
  pid_t pid;
  {
    // From the fork until the front end's handler knows the decoder, a stop must wait: it would
    // leave the decoder running.
    StopSignalsHeld held;
    pid = fork();
    if (pid == 0) {
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      for (int signalNumber : kStopSignals) sigaction(signalNumber, &byDefault, nullptr);
      setpgid(0, 0);
      held.Release();
      RunDecoder(rules, work, memberCount, decode);
    }
    if (pid < 0)
      return AllNotRead(memberCount, std::string("its decoder cannot be started: ") + std::strerror(errno));
    setpgid(pid, pid);  // also here, so the group exists before anything is sent to it
    SetRunningTool(-pid);
  }
  // The decoder is waited for but not yet reaped, so its group cannot have been taken by another
  // process when whatever it started and left is ended with it.
  siginfo_t info{};
  int waited;
  while ((waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);
  SetRunningTool(0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (waited != 0) return AllNotRead(memberCount, "its decoder was lost");
  std::vector<DecodedMember> members;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kDecoderDone && ReadResult(work.Fd(), memberCount, members))
    return members;
  return AllNotRead(memberCount, WhyNotRead(status));
}

}  // namespace archivers
