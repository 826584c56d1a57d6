#include "archivers/child_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "archivers/sandbox.h"
#include "archivers/work_dir.h"
#include "platform/retried_io.h"

extern char** environ;

namespace archivers {
namespace {

// How a tool's process ends when it cannot be started, as a shell's command that cannot be run.
constexpr int kToolNotStarted = 127;

// Entries have the form NAME=value. The '=' in each prefix makes it match one whole name, so
// UNZIP= does not cover UNZIPOPT=, which needs its own item.
bool IsScrubbed(std::string_view entry) {
  for (std::string_view name : {"ARJ_SW=", "UNZIP=", "UNZIPOPT="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

// Lowers a soft limit for the child to inherit, and puts it back when it goes.
class SoftLimit {
 public:
  SoftLimit(int resource, rlim_t value) : resource_(resource) {
    active_ = getrlimit(resource_, &saved_) == 0;
    if (!active_) return;
    rlimit lowered = saved_;
    // A value at or above a finite hard limit leaves the soft limit as it was, since setrlimit
    // refuses a soft limit above the hard one.
    if (lowered.rlim_max == RLIM_INFINITY || value < lowered.rlim_max) lowered.rlim_cur = value;
    active_ = setrlimit(resource_, &lowered) == 0;
  }
  ~SoftLimit() {
    // After a failed read or change, active_ is false and there is nothing to put back.
    if (active_) setrlimit(resource_, &saved_);
  }
  SoftLimit(const SoftLimit&) = delete;
  SoftLimit& operator=(const SoftLimit&) = delete;

 private:
  int resource_;
  rlimit saved_{};
  bool active_ = false;
};

// In the forked child of a sandboxed start, what the spawn attributes do for posix_spawnp, and
// the tool's processor-time limit, set by the child on itself (no process of the sandbox may
// change another's limits).
void PrepareToolProcess(int dirFd, unsigned cpuSeconds, uint64_t maxFileBytes) {
  const int in = open("/dev/null", O_RDONLY);
  const int out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || fchdir(dirFd) != 0)
    _exit(kToolNotStarted);
  if (in > 2) close(in);
  if (out > 2) close(out);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
    sigaction(signalNumber, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  rlimit fileSize{};
  if (getrlimit(RLIMIT_FSIZE, &fileSize) == 0 &&
      (fileSize.rlim_max == RLIM_INFINITY || maxFileBytes < fileSize.rlim_max)) {
    fileSize.rlim_cur = maxFileBytes;
    setrlimit(RLIMIT_FSIZE, &fileSize);
  }
  // Its own processor time starts at nothing, whatever its parent has used.
  rlimit cpu{};
  if (getrlimit(RLIMIT_CPU, &cpu) == 0 && (cpu.rlim_max == RLIM_INFINITY || cpuSeconds < cpu.rlim_max)) {
    cpu.rlim_cur = cpuSeconds;
    setrlimit(RLIMIT_CPU, &cpu);
  }
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& argv, int dirFd, unsigned cpuSeconds, uint64_t maxFileBytes) {
  ToolRun run;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (IsScrubbed(*e) || (SandboxAddedTimeZone() && std::strcmp(*e, kSandboxTimeZone) == 0)) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addfchdir_np(&actions, dirFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigfillset(&defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int spawnError;
  if (SandboxEntered()) {
    // Inside the sandbox only the tool pinned for this archive can be started, by its descriptor.
    spawnError = argv.front() == PinnedToolName() ? ENOENT : EPERM;
    if (spawnError == ENOENT) {
      pid = StartPinnedTool(args.data(), env.data(),
                            [dirFd, cpuSeconds, maxFileBytes] {
                              PrepareToolProcess(dirFd, cpuSeconds, maxFileBytes);
                            });
      if (pid > 0) spawnError = 0;
    }
  } else {
    SoftLimit fileSize(RLIMIT_FSIZE, maxFileBytes);
    spawnError = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) return run;
  run.started = true;
  SetRunningTool(pid);
  // Set on the tool alone: a processor-time limit lowered here for the tool to inherit would stop
  // this process too, once it had used that much itself. The tool has only just started.
  rlimit cpu{};
  if (!SandboxEntered() && getrlimit(RLIMIT_CPU, &cpu) == 0 &&
      (cpu.rlim_max == RLIM_INFINITY || cpuSeconds < cpu.rlim_max)) {
    cpu.rlim_cur = cpuSeconds;
    prlimit(pid, RLIMIT_CPU, &cpu, nullptr);
  }

  int status = 0;
  if (platform::RetryInterrupted([&] { return waitpid(pid, &status, 0); }) < 0) {
    SetRunningTool(0);
    return run;
  }
  SetRunningTool(0);
  run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.hitSizeLimit = WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
  run.endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

LeftFile FindLeftFile(int dirFd, std::string& name) {
  // closedir closes the descriptor given to fdopendir, so a duplicate is used and dirFd stays open
  // for fstatat and the caller.
  int fd = dup(dirFd);
  if (fd < 0) return LeftFile::kNone;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return LeftFile::kNone;
  }
  // A duplicate shares its read position with dirFd; without the rewind, a second scan would begin
  // where the first ended and find nothing.
  rewinddir(dir);
  int count = 0;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Set from the first entry even when more follow, so name is meaningful only with kOne.
    if (++count == 1) name = e->d_name;
  }
  closedir(dir);
  if (count == 0) return LeftFile::kNone;
  if (count > 1) return LeftFile::kSeveral;
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return LeftFile::kNotRegular;
  }
  return LeftFile::kOne;
}

LeftFile FindLeftFileBelow(int dirFd, int& containingFd, std::string& name) {
  constexpr int kMaxDepth = 64;
  containingFd = -1;
  int fd = dup(dirFd);
  for (int depth = 0; fd >= 0 && depth < kMaxDepth; ++depth) {
    const LeftFile left = FindLeftFile(fd, name);
    struct stat st;
    if (left != LeftFile::kNotRegular || fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
      if (left == LeftFile::kOne) {
        containingFd = fd;
      } else {
        close(fd);
      }
      return left;
    }
    const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = below;
  }
  if (fd >= 0) close(fd);
  return LeftFile::kNotRegular;
}

UnarRun ExtractWithUnar(const std::string& hostPath, const char* linkName, size_t index, uint64_t maxBytes,
                        WorkDir& work, const std::function<bool(std::span<const uint8_t>)>& sink,
                        uint64_t& kept, int& endSignal) {
  kept = 0;
  endSignal = 0;
  if (!LinkArchive(work.Fd(), hostPath, linkName)) return UnarRun::kWriteFailed;
  const int dirFd = work.FreshSubdir("unar");
  if (dirFd < 0) return UnarRun::kWriteFailed;
  // -D no directory of its own, -k skip no resource fork beside the entry.
  const ToolRun run = RunTool({"unar", "-q", "-D", "-f", "-k", "skip", "-o", ".", "-i",
                               std::string("../") + linkName, std::to_string(index)},
                              dirFd, kToolCpuSeconds, std::max<uint64_t>(maxBytes, 1));
  endSignal = run.endSignal;
  UnarRun result = run.started ? UnarRun::kNothingLeft : UnarRun::kNotStarted;
  int containingFd = -1;
  std::string name;
  if (run.started && FindLeftFileBelow(dirFd, containingFd, name) == LeftFile::kOne) {
    // Non-blocking: a FIFO put in its place by a tool still running is never waited on.
    const int fd = openat(containingFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      uint8_t block[16384];
      result = UnarRun::kRead;
      for (;;) {
        const ssize_t got = platform::ReadRetried(fd, block, sizeof block);
        if (got < 0) result = UnarRun::kNothingLeft;
        if (got <= 0) break;
        kept += static_cast<uint64_t>(got);
        if (!sink(std::span<const uint8_t>(block, static_cast<size_t>(got)))) {
          result = UnarRun::kWriteFailed;
          break;
        }
      }
    }
    if (fd >= 0) close(fd);
  }
  if (containingFd >= 0) close(containingFd);
  close(dirFd);
  return result;
}

bool LinkArchive(int dirFd, const std::string& hostPath, const char* linkName) {
  unlinkat(dirFd, linkName, 0);
  const std::string& toolsPath = ArchiveInSandbox(hostPath);
  if (const char* copy = ArchiveCopyBeside(toolsPath)) return symlinkat(copy, dirFd, linkName) == 0;
  std::string absolute = toolsPath;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    absolute = std::string(cwd) + "/" + toolsPath;
  }
  return symlinkat(absolute.c_str(), dirFd, linkName) == 0;
}

bool CopyLeftFile(int dirFd, const std::string& name, MemberOutput& output) {
  // The tool may have given the file the modes stored in the archive, 0000 among them. A mode that
  // cannot be set (the sandbox refuses mode changes) leaves the open below to say.
  if (fchmodat(dirFd, name.c_str(), 0600, 0) != 0) {
  }
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  uint8_t buffer[16384];
  while (ok && !output.IsCut()) {
    const ssize_t got = platform::ReadRetried(fd, buffer, sizeof buffer);
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = output.Append(std::span<const uint8_t>(buffer, static_cast<size_t>(got)));
  }
  close(fd);
  return ok;
}

DataResult ExtractWithTool(const std::vector<std::string>& argv, WorkDir& work, const char* subdir,
                           uint64_t memberSizeBytes, MemberOutput& output) {
  const int dirFd = work.FreshSubdir(subdir);
  if (dirFd < 0) return {DataStatus::kWriteFailed, ""};
  const ToolRun run = RunTool(argv, dirFd);
  DataResult result{DataStatus::kDamaged, run.started ? "" : argv.front() + " cannot be started"};
  std::string name;
  const bool cutShort = run.hitSizeLimit && memberSizeBytes > kMaxMemberBytes;
  if (FindLeftFile(dirFd, name) == LeftFile::kOne && (run.succeeded || cutShort)) {
    if (!output.Reset() || !CopyLeftFile(dirFd, name, output)) {
      result.status = DataStatus::kWriteFailed;
    } else {
      result.status = run.succeeded ? DataStatus::kComplete : DataStatus::kFirstPart;
    }
  } else if (run.endSignal != 0 && run.endSignal != SIGXFSZ) {
    // A tool that crashed, broke a rule of the sandbox or ran out of time says nothing of the data.
    const char* signalName = sigabbrev_np(run.endSignal);
    result = {DataStatus::kToolFailed,
              std::string("its tool was ended by SIG") + (signalName != nullptr ? signalName : "?"),
              run.endSignal};
  }
  close(dirFd);
  return result;
}

}  // namespace archivers
