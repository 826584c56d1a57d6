#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/dos_services.h"
#include "platform/retried_io.h"
#include "platform/runtime.h"

namespace platform {
namespace {

constexpr int kWindowColumns = 80;
constexpr int kWindowRows = 25;
// Output that pauses this long is shown; a child writing without pause is shown at the
// renderer's own pace.
constexpr int kIdleMs = 30;
// Without a pidfd the child's end is looked for this often.
constexpr int kReapPollMs = 20;
constexpr auto kEndGrace = std::chrono::seconds(2);
// At most this much is read at a time, so a child that writes without pause cannot keep the wait
// from noticing a signal; after the child's end, at most this much more is drawn (a descendant
// may still hold the terminal and write on).
constexpr size_t kDrainBytes = 256 * 1024;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The ELF class and machine of the running program itself: another program runs here when it
// has the same.
bool SameMachineAsOwn(const std::array<unsigned char, 20>& header) {
  static const std::array<unsigned char, 20> own = [] {
    std::array<unsigned char, 20> bytes{};
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) bytes = {};
      close(fd);
    }
    return bytes;
  }();
  constexpr std::size_t kClass = 4;
  constexpr std::size_t kData = 5;
  constexpr std::size_t kMachine = 18;  // two bytes
  // Unknown for want of /proc: the start judges.
  if (own[0] != 0x7f) return true;
  return header[kClass] == own[kClass] && header[kData] == own[kData] && header[kMachine] == own[kMachine] &&
         header[kMachine + 1] == own[kMachine + 1];
}

// The interpreter a "#!" line names may be run, as execve would need.
bool InterpreterRuns(std::string_view head) {
  head.remove_prefix(2);
  const std::size_t from = head.find_first_not_of(" \t");
  if (from == std::string_view::npos) return false;
  head.remove_prefix(from);
  const std::size_t end = head.find_first_of(" \t\n");
  if (end == std::string_view::npos) return false;  // no line end in the bytes read: too long
  const std::string interpreter(head.substr(0, end));
  return access(interpreter.c_str(), X_OK) == 0;
}

}  // namespace

ProgramVerdict JudgeProgramFile(const std::string& hostPath) {
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ProgramVerdict::kRuns;
  struct stat info {};
  std::array<char, 256> head{};
  ssize_t got = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    got = ReadRetried(fd, head.data(), head.size());
  }
  close(fd);
  if (got < 0) return S_ISREG(info.st_mode) ? ProgramVerdict::kRuns : ProgramVerdict::kNotHostProgram;
  const std::string_view bytes(head.data(), static_cast<std::size_t>(got));
  // Whatever its permission bits or binfmt handlers say, a DOS program cannot run here.
  if (bytes.starts_with("MZ") || bytes.starts_with("ZM")) return ProgramVerdict::kDosProgram;
  // access() also says no for a file system mounted noexec.
  if (access(hostPath.c_str(), X_OK) != 0) return ProgramVerdict::kNotExecutable;
  if (bytes.starts_with("#!"))
    return InterpreterRuns(bytes) ? ProgramVerdict::kRuns : ProgramVerdict::kNotHostProgram;
  if (bytes.size() >= 20 && bytes.starts_with("\x7f"
                                              "ELF")) {
    std::array<unsigned char, 20> header{};
    std::copy_n(bytes.begin(), header.size(), header.begin());
    return SameMachineAsOwn(header) ? ProgramVerdict::kRuns : ProgramVerdict::kNotHostProgram;
  }
  return ProgramVerdict::kNotHostProgram;
}

namespace {

struct Pty {
  int master = -1;
  std::string slavePath;
};

// 0 or an errno.
int OpenPty(Pty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) return errno;
  const char* name = nullptr;
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 || (name = ptsname(pty.master)) == nullptr) {
    const int error = errno;
    CloseFd(pty.master);
    return error;
  }
  pty.slavePath = name;
  struct winsize size {};
  size.ws_col = kWindowColumns;
  size.ws_row = kWindowRows;
  ioctl(pty.master, TIOCSWINSZ, &size);
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  return 0;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  size_t pos = 0;
  while (pos < commandLine.size()) {
    const size_t start = commandLine.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    size_t end = commandLine.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = commandLine.size();
    arguments.emplace_back(commandLine.substr(start, end - start));
    pos = end;
  }
  return arguments;
}

int StartErrorCode(int hostErrno) {
  switch (hostErrno) {
    case ENOENT:
    case ENAMETOOLONG:
      return kErrFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return kErrNotEnoughMemory;
    case ENOEXEC:
    case ELIBBAD:
    case ELIBEXEC:
      return kErrInvalidFormat;
    default:  // EACCES, EPERM, EISDIR, ETXTBSY and what else refuses the start
      return kErrAccessDenied;
  }
}

InterruptsIgnored::InterruptsIgnored() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &savedInt_);
  sigaction(SIGQUIT, &ignore, &savedQuit_);
}

InterruptsIgnored::~InterruptsIgnored() {
  sigaction(SIGINT, &savedInt_, nullptr);
  sigaction(SIGQUIT, &savedQuit_, nullptr);
}

ChildProcess::~ChildProcess() {
  if (Running()) End();
  CloseTerminal();
}

int ChildProcess::Start(const ChildRequest& request) {
  if (Running()) return kErrAccessDenied;
  exitStatus_ = -1;
  // A DOS program is refused whatever binfmt handlers would make of it.
  if (JudgeProgramFile(request.hostPath) == ProgramVerdict::kDosProgram) return kErrInvalidFormat;

  Pty pty;
  if (const int error = OpenPty(pty); error != 0) return StartErrorCode(error);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Opened without O_NOCTTY by the leader of a new session, the terminal becomes its controlling
  // terminal (glibc makes the session before the file actions).
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, pty.slavePath.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (request.inheritedFd >= 0) {
    // Also clears close-on-exec when the descriptor is kInheritedFd already.
    posix_spawn_file_actions_adddup2(&actions, request.inheritedFd, kInheritedFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kInheritedFd + 1);
  } else {
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  }

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Whatever the program ignores or blocks (SIGINT and SIGQUIT now, SIGXFSZ always), the child
  // starts with the defaults.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGXFSZ, SIGIO})
    sigaddset(&defaults, signalNumber);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.hostPath.c_str()));
  for (const std::string& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int error =
      posix_spawn(&pid, request.hostPath.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    CloseFd(pty.master);
    return StartErrorCode(error);
  }
  pid_ = pid;
  masterFd_ = pty.master;
  // Through syscall(): the C library's header of this glibc lacks C linkage for C++.
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidFd_ >= 0) fcntl(pidFd_, F_SETFD, FD_CLOEXEC);
  return 0;
}

bool ChildProcess::Reap(bool block) {
  if (!Running()) return true;
  int status = 0;
  const pid_t got = RetryInterrupted([&] { return waitpid(pid_, &status, block ? 0 : WNOHANG); });
  if (got == 0) return false;
  if (got == pid_ && WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
  if (got == pid_ && WIFSIGNALED(status)) exitStatus_ = 128 + WTERMSIG(status);
  // Reaped, or not ours to reap any more (ECHILD): either way it has gone.
  pid_ = -1;
  CloseFd(pidFd_);
  return true;
}

void ChildProcess::Drain(const std::function<void(std::string_view)>& output) {
  std::array<char, 4096> buffer;
  for (size_t total = 0; masterFd_ >= 0 && total < kDrainBytes;) {
    const ssize_t n = ReadRetried(masterFd_, buffer.data(), buffer.size());
    if (n > 0) {
      if (output) output(std::string_view(buffer.data(), static_cast<size_t>(n)));
      total += static_cast<size_t>(n);
      continue;
    }
    // EAGAIN: nothing more for now. EIO or 0: every holder of the terminal's other side has gone.
    if (n == 0 || errno != EAGAIN) CloseTerminal();
    break;
  }
}

void ChildProcess::CloseTerminal() { CloseFd(masterFd_); }

int ChildProcess::Wait(const std::function<void(std::string_view)>& output,
                       const std::function<void()>& idle) {
  return WaitUntil(-1, {}, {}, output, idle);
}

int ChildProcess::WaitUntil(int controlFd, const std::function<void()>& onControl,
                            const std::function<bool()>& finished,
                            const std::function<void(std::string_view)>& output,
                            const std::function<void()>& idle) {
  // The signals the run-time notes stay blocked but inside ppoll, so one that arrives between the
  // look at PendingSignal and the wait still wakes the wait.
  sigset_t blocked;
  sigset_t former;
  sigemptyset(&blocked);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signalNumber);
  sigprocmask(SIG_BLOCK, &blocked, &former);

  int endSignal = 0;
  bool shown = true;
  while (Running() && !(finished && finished())) {
    if (const int pending = PendingSignal(); pending != 0) {
      endSignal = pending;
      End();
      break;
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    if (masterFd_ >= 0) fds[count++] = pollfd{masterFd_, POLLIN, 0};
    if (pidFd_ >= 0) fds[count++] = pollfd{pidFd_, POLLIN, 0};
    if (controlFd >= 0) fds[count++] = pollfd{controlFd, POLLIN, 0};
    int timeoutMs = -1;
    if (!shown) timeoutMs = kIdleMs;
    if (pidFd_ < 0 && (timeoutMs < 0 || timeoutMs > kReapPollMs)) timeoutMs = kReapPollMs;
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    const int ready = ppoll(fds.data(), count, timeoutMs < 0 ? nullptr : &timeout, &former);
    if (ready < 0) continue;  // EINTR: a signal, looked at above
    if (ready == 0 && !shown) {
      if (idle) idle();
      shown = true;
    }
    // With a pidfd the end is told by it: no wait4 for every message the child sends.
    bool mayHaveEnded = pidFd_ < 0;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == masterFd_) {
        Drain(output);
        shown = false;
      } else if (fds[i].fd == pidFd_) {
        mayHaveEnded = true;
      } else if (fds[i].fd == controlFd && onControl) {
        onControl();
      }
    }
    if (mayHaveEnded || pidFd_ < 0) Reap(false);
  }
  if (!Running()) {
    // What the child wrote just before its end is still in the terminal.
    Drain(output);
    CloseTerminal();
  }
  if (idle) idle();

  sigprocmask(SIG_SETMASK, &former, nullptr);
  // A signal that came while the child was ending by itself was held back by the mask until
  // now; it still ends the run before anything the child left behind is used.
  if (endSignal == 0) endSignal = PendingSignal();
  return endSignal;
}

void ChildProcess::Terminate() {
  if (!Running()) return;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
}

void ChildProcess::End() {
  if (!Running()) return;
  Terminate();
  const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  while (!Reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      Reap(true);
      break;
    }
    // Whatever it still writes is thrown away, so a child blocked on a full terminal can end.
    Drain(nullptr);
    pollfd fd{pidFd_ >= 0 ? pidFd_ : masterFd_, POLLIN, 0};
    poll(&fd, fd.fd >= 0 ? 1 : 0, kReapPollMs);
  }
}

}  // namespace platform
