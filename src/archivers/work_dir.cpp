#include "archivers/work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "archivers/test_seams.h"

namespace archivers {
namespace {

constexpr const char* kOutputName = "member.out";
constexpr int kMaxTreeDepth = 64;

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
    while (waitpid(tool, nullptr, 0) < 0 && errno == EINTR) {
    }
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

bool SameDirectory(int fd, const struct stat& known) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_dev == known.st_dev && st.st_ino == known.st_ino;
}

}  // namespace

std::unique_ptr<WorkDir> WorkDir::Make(int targetFd, std::string& error) {
  const SignalsHeld held;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".morvelan-" + RandomSuffix();
    if (mkdirat(targetFd, name.c_str(), 0700) != 0) {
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
    return std::unique_ptr<WorkDir>(new WorkDir(targetFd, fd, keptDir.owner->name_, true));
  }
  return Make(targetFd, error);
}

std::string WorkDir::KeepOne(int targetFd, std::string& error) {
  RemoveKept();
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
  delete keptDir.owner;
  keptDir.owner = nullptr;
  close(keptDir.targetFd);
  keptDir.targetFd = -1;
}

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
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        sound = n == 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    sound = sound && got <= kMaxMemberBytes;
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
    const ssize_t n = write(copy, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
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
    ssize_t written = write(fd_, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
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
  return ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

}  // namespace archivers
