#include "archivers/work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "archivers/test_seams.h"
#include "platform/retried_io.h"

namespace archivers {
namespace {

constexpr const char* kOutputName = "member.out";
constexpr int kMaxTreeDepth = 64;

// Ten characters out of 36: a byte of 255 gives 255 % 36 = 3, so 'd'. Where getrandom does not
// fill the array, the bytes come from the process id and the time, shifted three bits for each. A
// name need not be unique, as Make tries another when mkdirat finds it taken.
std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[10];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t seed = static_cast<uint64_t>(getpid()) * 2654435761u ^ static_cast<uint64_t>(time(nullptr));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(seed >>= 3);
  }
  std::string suffix;
  for (uint8_t b : bytes) suffix += kLetters[b % (sizeof kLetters - 1)];
  return suffix;
}

std::vector<std::string> EntryNames(int dirFd) {
  std::vector<std::string> names;
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
  while (dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(dir);
  return names;
}

// A directory below, opened without following a link; one its maker left without permissions for
// its owner is given them back first.
int OpenSubdir(int dirFd, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(dirFd, name.c_str(), kFlags);
  if (fd < 0 && errno == EACCES && fchmodat(dirFd, name.c_str(), 0700, 0) == 0)
    fd = openat(dirFd, name.c_str(), kFlags);
  return fd;
}

// Empties dirFd. A directory deeper than kMaxTreeDepth below the top is moved up into topFd
// under a name of its own instead of entered, so that a tree of any depth goes with a bounded
// number of descriptors; the caller empties the top again until nothing is left. True when
// anything was removed or moved.
bool EmptyDirectory(int dirFd, int topFd, int depth) {
  bool changed = false;
  for (const std::string& name : EntryNames(dirFd)) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      changed |= unlinkat(dirFd, name.c_str(), 0) == 0;
      continue;
    }
    if (depth >= kMaxTreeDepth) {
      const std::string moved = ".deep-" + RandomSuffix();
      changed |= renameat(dirFd, name.c_str(), topFd, moved.c_str()) == 0;
      continue;
    }
    if (const int fd = OpenSubdir(dirFd, name); fd >= 0) {
      changed |= EmptyDirectory(fd, topFd, depth + 1);
      close(fd);
    }
    changed |= unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
  }
  return changed;
}

void RemoveTreeAt(int dirFd, const std::string& name) {
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dirFd, name.c_str(), 0);
    return;
  }
  if (const int fd = OpenSubdir(dirFd, name); fd >= 0) {
    while (EmptyDirectory(fd, fd, 1)) {
    }
    close(fd);
  }
  unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

// What the signal handler needs, set while a WorkDir exists.
volatile sig_atomic_t signalTargetFd = -1;
// Make's names are 20 characters long, 10 of prefix and 10 of suffix, so they fit with their
// terminating zero.
char signalDirName[64];
volatile sig_atomic_t runningTool = 0;
volatile sig_atomic_t waitingDecoders[kMaxWaitingDecoders] = {};
constexpr int kCleanedSignals[3] = {SIGTERM, SIGHUP, SIGINT};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A name for a directory moved up, made with only calls a signal handler may make.
void DeepName(char (&name)[32]) {
  static unsigned moved = 0;
  char digits[16];
  int length = 0;
  for (unsigned n = ++moved; length == 0 || n != 0; n /= 10)
    digits[length++] = static_cast<char>('0' + n % 10);
  int at = 0;
  for (const char c : ".deep-handler-") name[at++] = c;
  at -= 1;  // over the terminator
  while (length > 0) name[at++] = digits[--length];
  name[at] = '\0';
}

// Empties dirFd as EmptyDirectory does, with only calls a signal handler may make. A few passes
// over each directory, as entries are removed while it is read. True when anything changed.
bool EmptyInHandler(int dirFd, int topFd, int depth) {
  bool changed = false;
  for (int pass = 0; pass < 4; ++pass) {
    alignas(struct dirent64) char buffer[2048];
    bool changedNow = false;
    lseek(dirFd, 0, SEEK_SET);
    for (ssize_t got; (got = getdents64(dirFd, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (IsDotOrDotDot(entry->d_name)) continue;
        if (unlinkat(dirFd, entry->d_name, 0) == 0) {
          changedNow = true;
          continue;
        }
        if (depth >= kMaxTreeDepth) {
          char moved[32];
          DeepName(moved);
          changedNow |= renameat(dirFd, entry->d_name, topFd, moved) == 0;
          continue;
        }
        const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        changedNow |= EmptyInHandler(fd, topFd, depth + 1);
        close(fd);
        changedNow |= unlinkat(dirFd, entry->d_name, AT_REMOVEDIR) == 0;
      }
    }
    changed |= changedNow;
    if (!changedNow) break;
  }
  return changed;
}

// RemoveTreeAt with only calls a signal handler may make.
void RemoveTreeInHandler(int dirFd, const char* name) {
  if (unlinkat(dirFd, name, 0) == 0) return;
  const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    while (EmptyInHandler(fd, fd, 1)) {
    }
    close(fd);
  }
  unlinkat(dirFd, name, AT_REMOVEDIR);
}

extern "C" void RemoveWorkDirAndEnd(int signalNumber) {
  const int savedErrno = errno;
  for (size_t i = 0; i <= kMaxWaitingDecoders; ++i) {
    const pid_t tool = i == 0 ? runningTool : waitingDecoders[i - 1];
    if (tool == 0) continue;
    kill(tool, SIGKILL);
    platform::RetryInterrupted([&] { return waitpid(tool, nullptr, 0); });
  }
  if (const int target = signalTargetFd; target >= 0) RemoveTreeInHandler(target, signalDirName);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  errno = savedErrno;
  raise(signalNumber);
}

// Holds the three signals back for a scope: from the private directory's making until the handler
// knows it, and from its removal until the handler is gone, none may end the process.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kCleanedSignals) sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace

void RemoveTree(int dirFd, const std::string& name) { RemoveTreeAt(dirFd, name); }

void SetRunningTool(pid_t pid) { runningTool = pid; }
void SetWaitingDecoders(const std::vector<pid_t>& groups) {
  // Slots beyond the given groups become 0, which the handler skips, so an empty vector clears the
  // list.
  for (size_t i = 0; i < kMaxWaitingDecoders; ++i) waitingDecoders[i] = i < groups.size() ? groups[i] : 0;
}

namespace {

// The private directory a server keeps: its own descriptor of the target, and the WorkDir made by
// KeepOne, which holds the name and the handlers.
struct Kept {
  int targetFd = -1;
  WorkDir* owner = nullptr;
  struct stat target {};
};
Kept keptDir;

// Device and inode identify the directory, so a second descriptor opened by another path still
// matches.
bool SameDirectory(int fd, const struct stat& known) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == known.st_dev && st.st_ino == known.st_ino;
}

}  // namespace

namespace {

bool boundFromNowOn = false;

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

// For a process that is not root, mounts of its own: a user namespace, in which it stays itself
// (its own ids the only ones mapped), with a mount namespace it holds capabilities over, and
// nothing else. Root needs none: the tmpfs is a mount of no path in any namespace.
bool EnterOwnMounts(std::string& error) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    error = std::string("user namespace: ") + std::strerror(errno);
    return false;
  }
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
    error = std::string("user namespace: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// A tmpfs of the bound's size, made with the kernel's mount API as a mount attached nowhere: no
// path of any namespace leads into it, only the descriptor returned (its root, or -1), and it goes
// with the last one that refers to it.
int MakeBoundTmpfs(std::string& error) {
  const int context = fsopen("tmpfs", FSOPEN_CLOEXEC);
  if (context < 0) {
    error = std::string("tmpfs: ") + std::strerror(errno);
    return -1;
  }
  const std::string bytes = std::to_string(kPrivateDirBytes);
  const std::string inodes = std::to_string(kPrivateDirInodes);
  const bool made = fsconfig(context, FSCONFIG_SET_STRING, "size", bytes.c_str(), 0) == 0 &&
                    fsconfig(context, FSCONFIG_SET_STRING, "nr_inodes", inodes.c_str(), 0) == 0 &&
                    fsconfig(context, FSCONFIG_SET_STRING, "mode", "0700", 0) == 0 &&
                    fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0;
  const int mount =
      made ? fsmount(context, FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC) : -1;
  const int madeError = errno;
  close(context);
  // The mount's own descriptor is a path alone; the directory is opened through it.
  const int root = mount >= 0 ? openat(mount, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (root < 0) error = std::string("tmpfs: ") + std::strerror(mount >= 0 ? errno : madeError);
  if (mount >= 0) close(mount);
  return root;
}

// Whether this process may make the tmpfs, found once. A user namespace, once entered, is not
// left again, so a process that is not root first tries every step in a child of its own: a
// kernel or a security module that refuses one leaves this process as it was.
enum class OwnMounts { kUntried, kOwn, kRefused };
OwnMounts ownMounts = OwnMounts::kUntried;
std::string ownMountsRefused;
bool asUserNamespace = false;

bool HaveOwnMounts(std::string& error) {
  if (ownMounts == OwnMounts::kUntried) {
    ownMounts = OwnMounts::kOwn;
    asUserNamespace = geteuid() != 0;
    if (asUserNamespace) {
      ownMounts = OwnMounts::kRefused;
      int probe[2];
      bool works = false;
      if (pipe2(probe, O_CLOEXEC) != 0) {
        ownMountsRefused = std::strerror(errno);
      } else if (const pid_t child = fork(); child == 0) {
        std::string why;
        const bool made = EnterOwnMounts(why) && MakeBoundTmpfs(why) >= 0;
        if (!made && write(probe[1], why.data(), why.size()) < 0) {
        }
        _exit(made ? 0 : 1);
      } else {
        close(probe[1]);
        char why[256];
        const ssize_t got = child > 0 ? read(probe[0], why, sizeof why) : -1;
        close(probe[0]);
        int status = 1;
        if (child > 0) platform::RetryInterrupted([&] { return waitpid(child, &status, 0); });
        works = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!works)
          ownMountsRefused = got > 0 ? std::string(why, static_cast<size_t>(got)) : "cannot be tried";
      }
      if (works && EnterOwnMounts(ownMountsRefused)) ownMounts = OwnMounts::kOwn;
    }
  }
  if (ownMounts != OwnMounts::kOwn) error = ownMountsRefused;
  return ownMounts == OwnMounts::kOwn;
}

// In a user namespace the capabilities that made the tmpfs are of no use once it is made, and go:
// the process is then what it was before, an ordinary one, and makes no further mount.
void GiveUpNamespaceCapabilities() {
  if (!asUserNamespace) return;
  if (cap_t none = cap_init()) {
    cap_set_proc(none);
    cap_free(none);
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  ownMounts = OwnMounts::kRefused;
  ownMountsRefused = "a bound is made once a process";
}

}  // namespace

void WorkDir::BoundFromNowOn() { boundFromNowOn = true; }

bool WorkDir::Bound(std::string& error) {
  if (bounded_) return true;
  if (!HaveOwnMounts(error)) return false;
  const int root = MakeBoundTmpfs(error);
  GiveUpNamespaceCapabilities();
  if (root < 0) return false;
  // In the directory's place for everything this process and its decoders do there; its name
  // stands for the empty directory, removed as ever. A rule of Landlock is made on the tmpfs
  // itself, as a rule holds for the inode it was made on.
  if (dup3(root, fd_, O_CLOEXEC) != fd_) {
    error = std::strerror(errno);
    close(root);
    return false;
  }
  close(root);
  bounded_ = true;
  return true;
}

bool WorkDir::BoundFilled() const {
  struct statvfs st {};
  if (!bounded_ || fstatvfs(fd_, &st) != 0) return false;
  // Less than a member's room, or a few files: the decoder wrote until it was refused (what it
  // removed after, its own output least of all, gives a little back).
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize < kMaxMemberBytes || st.f_favail < 64;
}

std::string WorkDir::BoundKept(const std::string& keptPath) {
  if (keptDir.owner == nullptr) return keptPath;
  // No path but /proc's names the tmpfs for the sandbox's rule: without /proc it is not made.
  const std::string byDescriptor = FdPath(keptDir.owner->fd_);
  std::string error;
  if (access(byDescriptor.c_str(), F_OK) != 0 || !keptDir.owner->Bound(error)) return keptPath;
  return byDescriptor;
}

std::unique_ptr<WorkDir> WorkDir::Make(int targetFd, std::string& error) {
  const SignalsHeld held;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".morvelan-" + RandomSuffix();
    if (mkdirat(targetFd, name.c_str(), 0700) != 0) {
      // Only a taken name is worth another attempt; other errors would come again.
      if (errno == EEXIST) continue;
      error = std::strerror(errno);
      return nullptr;
    }
    int fd = openat(targetFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = std::strerror(errno);
      unlinkat(targetFd, name.c_str(), AT_REMOVEDIR);
      return nullptr;
    }
    std::unique_ptr<WorkDir> work(new WorkDir(targetFd, fd, std::move(name)));
    // A parent that stops the run (a signal to this process group) must not find the private
    // directory left in its own directory.
    std::strncpy(signalDirName, work->name_.c_str(), sizeof signalDirName - 1);
    // Set after the name has been copied, since the handler reads the name once this is not
    // negative.
    signalTargetFd = targetFd;
    struct sigaction cleanUp {};
    cleanUp.sa_handler = RemoveWorkDirAndEnd;
    sigfillset(&cleanUp.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kCleanedSignals[i], &cleanUp, &work->savedActions_[i]);
    return work;
  }
  error = "no free name for a private directory";
  return nullptr;
}

std::unique_ptr<WorkDir> WorkDir::Create(int targetFd, std::string& error) {
  if (keptDir.owner != nullptr && SameDirectory(targetFd, keptDir.target)) {
    const int fd = fcntl(keptDir.owner->fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      error = std::strerror(errno);
      return nullptr;
    }
    std::unique_ptr<WorkDir> work(new WorkDir(targetFd, fd, keptDir.owner->name_, true));
    work->bounded_ = keptDir.owner->bounded_;
    return work;
  }
  std::unique_ptr<WorkDir> work = Make(targetFd, error);
  std::string unbounded;
  if (work && boundFromNowOn) work->Bound(unbounded);  // else bounded per file, as before
  return work;
}

std::string WorkDir::KeepOne(int targetFd, std::string& error) {
  RemoveKept();
  // A descriptor of its own lets the caller close targetFd while the directory is kept. Both the
  // owner's destructor and the signal handler remove the directory through it.
  const int ownTarget = fcntl(targetFd, F_DUPFD_CLOEXEC, 0);
  if (ownTarget < 0 || fstat(ownTarget, &keptDir.target) != 0) {
    error = std::strerror(errno);
    if (ownTarget >= 0) close(ownTarget);
    return {};
  }
  std::unique_ptr<WorkDir> work = Make(ownTarget, error);
  if (!work) {
    close(ownTarget);
    return {};
  }
  keptDir.targetFd = ownTarget;
  keptDir.owner = work.release();
  return keptDir.owner->name_;
}

WorkDir* WorkDir::Kept() { return keptDir.owner; }

void WorkDir::RemoveKept() {
  if (keptDir.owner == nullptr) return;
  // The owner goes before its target descriptor is closed, because its destructor still removes
  // the directory through that descriptor.
  delete keptDir.owner;
  keptDir.owner = nullptr;
  close(keptDir.targetFd);
  keptDir.targetFd = -1;
}

namespace {

// A file removed from a tmpfs keeps its pages while a process still holds it open: a decoder's
// tool ended a moment ago may not be gone yet. The next archive is given the whole bound, so the
// space is waited for, a second at most.
void AwaitSpaceGiven(int dirFd) {
  for (int wait = 0; wait < 200; ++wait) {
    struct statvfs st {};
    if (fstatvfs(dirFd, &st) != 0 ||
        static_cast<uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize <= kMaxMemberBytes)
      return;
    const timespec step{0, 5'000'000};
    nanosleep(&step, nullptr);
  }
}

}  // namespace

WorkDir::~WorkDir() {
  const SignalsHeld held;
  if (kept_) {
    // What this request's decoder left goes; the directory stays for the next.
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(fd_)) {
      rewinddir(dir);  // the descriptor shares its place with the kept one's
      while (dirent* e = readdir(dir))
        if (!IsDotOrDotDot(e->d_name)) names.emplace_back(e->d_name);
      for (const std::string& child : names) RemoveTree(dirfd(dir), child);
      if (bounded_) AwaitSpaceGiven(dirfd(dir));
      closedir(dir);
    } else {
      close(fd_);
    }
    return;
  }
  close(fd_);
  RemoveTree(targetFd_, name_);
  for (int i = 0; i < 3; ++i) sigaction(kCleanedSignals[i], &savedActions_[i], nullptr);
  signalTargetFd = -1;
}

int WorkDir::FreshSubdir(std::string_view name) {
  std::string subdir(name);
  RemoveTree(fd_, subdir);
  if (mkdirat(fd_, subdir.c_str(), 0700) != 0) return -1;
  return openat(fd_, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool MemberOutput::Close(std::string& error) {
  if (fd_ < 0) {
    error = "no output";
    return false;
  }
  const int fd = fd_;
  // Forgotten before the close, since Linux releases the descriptor even when close reports an
  // error, and the destructor must not close that number again.
  fd_ = -1;
  if (close(fd) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

bool WorkDir::Place(MemberOutput& output, std::string_view name, std::string& error) {
  if (!output.Close(error)) return false;
  if (renameat(fd_, kOutputName, targetFd_, std::string(name).c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  output.placed_ = true;
  return true;
}

bool WorkDir::Keep(MemberOutput& output, std::string_view keptName, std::string& error) {
  const std::string kept(keptName);
  if (!output.Close(error)) return false;
  if (renameat(fd_, kOutputName, fd_, kept.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  output.placed_ = true;
  return true;
}

bool WorkDir::ReadKept(std::string_view keptName, std::string& bytes, std::string& error) {
  // A decoder's processes may outlive the end of their group by a call (a rename under way when
  // the kill came), so the name may stand for another file a moment later: what is judged and
  // moved is the file opened once, never followed, and only its bytes go on.
  const std::string kept(keptName);
  const std::string refused = "the decoder left something other than the member";
  const int fd = openat(fd_, kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP ? refused : std::strerror(errno);
    return false;
  }
  struct stat st;
  bool sound = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
               static_cast<uint64_t>(st.st_size) <= kMaxMemberBytes;
  if (const ArchiverSeams* seams = CurrentArchiverSeams(); seams != nullptr && seams->betweenJudgementAndMove)
    seams->betweenJudgementAndMove();
  if (sound) {
    // One byte more than a member may have shows a file that grew after it was judged.
    bytes.resize(kMaxMemberBytes + 1);
    const platform::Transfer taken = platform::PreadAll(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(taken.bytes);
    sound = !taken.failed && taken.bytes <= kMaxMemberBytes;
  }
  close(fd);
  if (!sound) {
    error = refused;
    return false;
  }
  return true;
}

bool WorkDir::TakeKept(std::string_view keptName, std::string& bytes, std::string& error) {
  if (!ReadKept(keptName, bytes, error)) return false;
  unlinkat(fd_, std::string(keptName).c_str(), 0);
  return true;
}

bool WorkDir::PlaceKept(std::string_view keptName, std::string_view name, std::string& error) {
  const std::string kept(keptName);
  std::string bytes;
  if (!ReadKept(keptName, bytes, error)) return false;
  // Into a file of this process's own, made where no decoder writes.
  const SignalsHeld held;  // a stop must not leave the copy under its passing name
  const std::string passing = ".morvelan-placing-" + RandomSuffix();
  const int copy =
      openat(targetFd_, passing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (copy < 0) {
    error = std::strerror(errno);
    return false;
  }
  bool written = true;
  for (std::string_view rest = bytes; written && !rest.empty();) {
    const ssize_t n = platform::WriteRetried(copy, rest.data(), rest.size());
    written = n > 0;
    if (written) rest.remove_prefix(static_cast<size_t>(n));
  }
  if (!written) error = std::strerror(errno != 0 ? errno : EIO);
  if (close(copy) != 0 && written) {
    written = false;
    error = std::strerror(errno);
  }
  if (written && renameat(targetFd_, passing.c_str(), targetFd_, std::string(name).c_str()) != 0) {
    written = false;
    error = std::strerror(errno);
  }
  if (!written) {
    unlinkat(targetFd_, passing.c_str(), 0);
    return false;
  }
  unlinkat(fd_, kept.c_str(), 0);
  return true;
}

MemberOutput::MemberOutput(WorkDir& work) : work_(work) {
  unlinkat(work_.Fd(), kOutputName, 0);
  fd_ = openat(work_.Fd(), kOutputName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

MemberOutput::~MemberOutput() {
  if (fd_ >= 0) close(fd_);
  if (!placed_) unlinkat(work_.Fd(), kOutputName, 0);
}

bool MemberOutput::Append(std::span<const uint8_t> data) {
  if (fd_ < 0) return false;
  uint64_t room = kMaxMemberBytes - sizeBytes_;
  if (data.size() > room) {
    cut_ = true;
    data = data.first(static_cast<size_t>(room));
  }
  while (!data.empty()) {
    const ssize_t written = platform::WriteRetried(fd_, data.data(), data.size());
    if (written <= 0) return false;
    data = data.subspan(static_cast<size_t>(written));
    sizeBytes_ += static_cast<uint64_t>(written);
  }
  return true;
}

bool MemberOutput::Reset() {
  if (fd_ < 0) return false;
  sizeBytes_ = 0;
  cut_ = false;
  // ftruncate leaves the position where it was; without the seek the next write would begin with a
  // gap of zeros.
  return ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

}  // namespace archivers
