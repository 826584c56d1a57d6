#include "platform/host_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <utility>

#include "platform/dos_names.h"
#include "platform/host_dir_index.h"
#include "platform/host_files.h"
#include "platform/retried_io.h"
#include "platform/runtime.h"

namespace platform {
namespace {

constexpr int64_t kMaxDosInt32 = INT32_MAX;
// How many moments a record read that meets the end part-way waits for the rest (see ReadAt).
constexpr int kAppendSettleSteps = 100;

std::string ParentOf(const std::string& hostPath) {
  const auto slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// What a listing's entry is, from one statx: its mode, owner and size, and whether it is known
// to be neither immutable nor append-only (attributes a stat does not show).
struct EntryStat {
  mode_t mode = 0;
  uid_t uid = 0;
  int64_t sizeBytes = 0;
  bool plainAttributes = false;
};

bool StatEntry(int dirFd, const char* name, bool followLink, EntryStat& entry) {
  struct statx info {};
  if (statx(dirFd, name, followLink ? 0 : AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE, &info) != 0)
    return false;
  constexpr uint64_t kUnwritable = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  entry = {
      info.stx_mode, info.stx_uid, static_cast<int64_t>(info.stx_size),
      (info.stx_attributes_mask & kUnwritable) == kUnwritable && (info.stx_attributes & kUnwritable) == 0};
  return true;
}

// Whether this process holds CAP_DAC_OVERRIDE in its effective set.
bool MayOverrideFileModes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective & CAP_TO_MASK(CAP_DAC_OVERRIDE)) != 0;
}

// The DOS read-only attribute of regular files: what faccessat(W_OK) says. In a whole listing it
// is told from the entry's statx where that is certain (the owner's write bit, or root's override
// of modes, on a local file system not mounted read-only, for a file neither immutable nor
// append-only), so that a listing costs one call an entry. The write bits count even for root,
// who may write anything, so a sysop's chmod shows in DOS.
class WriteJudge {
 public:
  WriteJudge(int dirFd, bool wholeListing) : dirFd_(dirFd), wholeListing_(wholeListing) {}
  bool IsReadOnly(const char* name, const EntryStat& entry) {
    if ((entry.mode & 0222) == 0) return true;
    if (wholeListing_ && entry.plainAttributes && LocalAndWritable()) {
      if (self_ == static_cast<uid_t>(-1)) self_ = geteuid();
      if (self_ == entry.uid && (entry.mode & 0200) != 0) return false;
      if (self_ == 0 && MayOverride()) return false;
    }
    return faccessat(dirFd_, name, W_OK, AT_EACCESS) != 0;
  }

 private:
  // A server's own rules (root squashed, an export read-only) are not seen here.
  bool LocalAndWritable() {
    if (localAndWritable_ < 0) {
      struct statvfs info {};
      localAndWritable_ =
          IsLocalFileSystem(dirFd_) && fstatvfs(dirFd_, &info) == 0 && (info.f_flag & ST_RDONLY) == 0;
    }
    return localAndWritable_ == 1;
  }
  bool MayOverride() {
    if (mayOverride_ < 0) mayOverride_ = MayOverrideFileModes();
    return mayOverride_ == 1;
  }

  int dirFd_;
  bool wholeListing_;
  uid_t self_ = static_cast<uid_t>(-1);  // geteuid, once asked
  int localAndWritable_ = -1;  // -1 until asked
  int mayOverride_ = -1;
};

class HostRecordFile final : public RecordFile {
 public:
  // verbatimPath: the host path the file was opened by when the host spells it as the DOS path
  // does (so the name leads there as long as it exists); empty otherwise. awaitRest waits one
  // moment for the rest of a record.
  HostRecordFile(std::string dosPath, int fd, std::string verbatimPath, std::function<void()> awaitRest)
      : dosPath_(std::move(dosPath)),
        fd_(fd),
        verbatimPath_(std::move(verbatimPath)),
        awaitRest_(std::move(awaitRest)) {}
  ~HostRecordFile() override {
    if (fd_ >= 0) close(fd_);
    if (appendFd_ >= 0) close(appendFd_);
  }

  const std::string& DosPath() const override { return dosPath_; }

  int64_t SizeBytes() override {
    CheckOpen(0);
    // As a stat just taken found it: nothing was written since.
    if (knownSizeBytes_) return *knownSizeBytes_;
    struct stat info {};
    if (fstat(fd_, &info) != 0) Fail(kRunTimeReadError, 0);
    return info.st_size;
  }

  void ReadAt(int64_t offsetBytes, std::span<uint8_t> data) override { Read(offsetBytes, data, false); }

  // One read for what SizeBytes and ReadAt would ask in two calls.
  bool ReadAtIfAny(int64_t offsetBytes, std::span<uint8_t> data) override {
    return Read(offsetBytes, data, true);
  }

  bool Read(int64_t offsetBytes, std::span<uint8_t> data, bool endIsNoRecord) {
    CheckOpen(offsetBytes);
    if (offsetBytes < 0) Fail(kRunTimeReadError, offsetBytes);
    std::size_t done = 0;
    int waits = 0;
    while (done < data.size()) {
      const ssize_t got =
          PreadRetried(fd_, data.data() + done, data.size() - done, offsetBytes + int64_t(done));
      // Part of a record, then the end: perhaps another program's append caught half-way (a
      // write that crosses a page grows the file in steps). It gets a moment to complete before
      // the record counts as short.
      if (got == 0 && done > 0 && waits < kAppendSettleSteps) {
        awaitRest_();
        ++waits;
        continue;
      }
      if (got == 0 && done == 0 && endIsNoRecord) return false;
      if (got <= 0)
        Fail(kRunTimeReadError, offsetBytes, got == 0 ? ShortReadDetail(data.size()) : std::string());
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

  void WriteAt(int64_t offsetBytes, std::span<const uint8_t> data) override {
    CheckOpen(offsetBytes);
    knownSizeBytes_.reset();
    if (offsetBytes < 0) Fail(kRunTimeWriteError, offsetBytes);
    if (PwriteAll(fd_, data.data(), data.size(), offsetBytes).failed) Fail(kRunTimeWriteError, offsetBytes);
  }

  int64_t Append(std::span<const uint8_t> data) override { return AppendData(data, true); }
  void AppendAtEnd(std::span<const uint8_t> data) override { AppendData(data, false); }

  void MarkAsLeft() override {
    CheckOpen(0);
    // Elsewhere another host's change might leave what this one sees as it was.
    if (verbatimPath_.empty()) return;
    if (!local_) local_ = IsLocalFileSystem(fd_);
    if (!*local_) return;
    marked_ = fstat(fd_, &left_) == 0;
    if (marked_) knownSizeBytes_ = left_.st_size;
  }

  bool StillAsLeft() override {
    if (fd_ < 0 || !marked_) return false;
    struct stat now {};
    if (stat(verbatimPath_.c_str(), &now) != 0) return false;
    // Any write or change of mode, owner, links or extended attributes moves the change time;
    // the size and the modification time are compared too, for a clock that did not move.
    const auto same = [](const timespec& a, const timespec& b) {
      return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    const bool asLeft =
        now.st_dev == left_.st_dev && now.st_ino == left_.st_ino && now.st_mode == left_.st_mode &&
        now.st_uid == left_.st_uid && now.st_gid == left_.st_gid && now.st_nlink == left_.st_nlink &&
        now.st_size == left_.st_size && same(now.st_ctim, left_.st_ctim) && same(now.st_mtim, left_.st_mtim);
    if (asLeft) knownSizeBytes_ = now.st_size;
    return asLeft;
  }

  bool Unlinked() override {
    CheckOpen(0);
    struct stat info {};
    return fstat(fd_, &info) == 0 && info.st_nlink == 0;
  }

  void Close() override {
    CheckOpen(0);
    marked_ = false;
    knownSizeBytes_.reset();
    if (appendFd_ >= 0) close(std::exchange(appendFd_, -1));
    const int fd = fd_;
    fd_ = -1;
    // A failed close can mean data that never reached the disk.
    if (close(fd) != 0 && errno != EINTR) Fail(kRunTimeWriteError, 0);
  }

 private:
  void CheckOpen(int64_t offsetBytes) {
    if (fd_ < 0) Fail(kRunTimeFileNotOpen, offsetBytes);
  }
  [[noreturn]] void Fail(int errorNumber, int64_t offsetBytes, std::string_view detail = {}) {
    RunTimeError(errorNumber, FileLocation(dosPath_, offsetBytes), detail);
  }
  // Where the data landed is asked of the kernel only when placed says so, or when a write
  // stopped part-way, for the cut back.
  int64_t AppendData(std::span<const uint8_t> data, bool placed) {
    CheckOpen(0);
    knownSizeBytes_.reset();
    // O_APPEND: the kernel puts the write at the end as it is at that moment, even when another
    // program has appended since. Positioned writes elsewhere need it off again, so a file kept
    // open for many appends gets a second open of its own for them.
    OpenAppendTwin();
    const int writeFd = appendFd_ >= 0 ? appendFd_ : fd_;
    if (!flags_) flags_ = fcntl(fd_, F_GETFL);
    const int flags = *flags_;
    if (writeFd == fd_ && (flags < 0 || fcntl(fd_, F_SETFL, flags | O_APPEND) != 0))
      Fail(kRunTimeWriteError, SizeBytes());
    int64_t landedAt = -1;
    std::size_t done = 0;
    bool failed = false;
    while (done < data.size()) {
      const ssize_t put = WriteRetried(writeFd, data.data() + done, data.size() - done);
      if (put <= 0) {
        failed = true;
        break;
      }
      if (landedAt < 0 && (placed || done + static_cast<std::size_t>(put) < data.size()))
        landedAt = lseek(writeFd, 0, SEEK_CUR) - put;
      done += static_cast<std::size_t>(put);
    }
    if (writeFd == fd_) fcntl(fd_, F_SETFL, flags);
    if (failed) {
      // Cut off the part of the record that did get written; when nothing did, the file is as it
      // was, and another program's appends must not be cut.
      if (landedAt >= 0) RetryInterrupted([&] { return ftruncate(fd_, landedAt); });
      Fail(kRunTimeWriteError, landedAt >= 0 ? landedAt : SizeBytes());
    }
    return landedAt >= 0 || !placed ? landedAt : SizeBytes();
  }

  // For a file marked as left (kept open for appends), a second open of the same file by its
  // name for appending, when the name still leads to it; otherwise appends toggle O_APPEND.
  void OpenAppendTwin() {
    if (appendFd_ >= 0 || !marked_ || twinTried_) return;
    twinTried_ = true;
    const HostOpen twin = OpenRegularFile(verbatimPath_, O_WRONLY | O_APPEND, LinkRule::kTrustedOnly);
    if (twin.fd < 0) return;
    if (twin.info.st_dev != left_.st_dev || twin.info.st_ino != left_.st_ino) {
      close(twin.fd);
      return;
    }
    appendFd_ = twin.fd;
  }

  std::string ShortReadDetail(std::size_t recordBytes) {
    struct stat info {};
    if (fstat(fd_, &info) != 0) return {};
    return ShortRecordDetail(dosPath_, static_cast<uint64_t>(info.st_size), recordBytes);
  }

  std::string dosPath_;
  int fd_;
  std::string verbatimPath_;
  std::function<void()> awaitRest_;
  std::optional<bool> local_;  // whether it lies on a local file system, once asked
  bool marked_ = false;        // left_ holds the file as MarkAsLeft found it
  struct stat left_ {};
  // The size as MarkAsLeft or StillAsLeft found it, until the next write.
  std::optional<int64_t> knownSizeBytes_;
  std::optional<int> flags_;  // the file status flags, without O_APPEND
  int appendFd_ = -1;         // OpenAppendTwin's
  bool twinTried_ = false;
};

class HostReadOnlyFile final : public ReadOnlyFile {
 public:
  HostReadOnlyFile(std::string dosPath, int fd) : dosPath_(std::move(dosPath)), fd_(fd) {}
  ~HostReadOnlyFile() override { close(fd_); }

  std::size_t ReadAt(int64_t offsetBytes, std::span<char> data) override {
    const Transfer done = PreadAll(fd_, data.data(), data.size(), offsetBytes);
    if (done.failed)
      RunTimeError(kRunTimeReadError, FileLocation(dosPath_, offsetBytes + static_cast<int64_t>(done.bytes)));
    return done.bytes;
  }

 private:
  std::string dosPath_;
  int fd_;
};

// Host entries in the DOS form a search presents, before the attribute mask.
struct Candidate {
  std::string hostName;
  std::string dosName;
};

// The part of a search pattern before its last component, and that component.
std::pair<std::string_view, std::string_view> SplitPattern(std::string_view pattern) {
  std::size_t start = pattern.find_last_of("\\/");
  if (start == std::string_view::npos)
    start = pattern.size() >= 2 && pattern[1] == ':' ? 1 : std::string_view::npos;
  if (start == std::string_view::npos) return {{}, pattern};
  return {pattern.substr(0, start + 1), pattern.substr(start + 1)};
}

// Would a non-DOS host name have been found, had it been a DOS name? Keeps the passed-over
// report to what the search was looking for.
bool LooselyMatches(std::string_view pattern, const std::string& hostName) {
  const std::string glob(pattern);
  if (fnmatch(glob.c_str(), hostName.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0) return true;
  return glob.ends_with(".*") &&
         fnmatch(glob.substr(0, glob.size() - 2).c_str(), hostName.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0;
}

// The one DOS name a pattern without wildcards can match: its fields without their padding,
// upper-cased ("a .b" is "A.B", "README." is "README").
std::string PlainPatternName(std::string_view pattern) {
  const auto dot = pattern.find('.');
  std::string_view base = pattern.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
  std::string name = DosUpper(base);
  if (!ext.empty()) {
    name += '.';
    name += DosUpper(ext);
  }
  return name;
}

// The process holding an flock on the file of info, from the kernel's table of locks, and
// whether it is stopped; pid 0 when the table does not tell (no /proc, another kind of lock).
LockHolder LockHolderOf(const struct stat& info) {
  LockHolder holder;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return holder;
  char line[256];
  while (std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    char kind[16], mode[16], access[16];
    int pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::strstr(line, "->") != nullptr) continue;
    if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%llu", kind, mode, access, &pid, &major, &minor,
                    &inode) != 7)
      continue;
    if (std::string_view(kind) != "FLOCK" || inode != info.st_ino || major != ::major(info.st_dev) ||
        minor != ::minor(info.st_dev))
      continue;
    holder.pid = pid;
    break;
  }
  std::fclose(locks);
  if (holder.pid <= 0) return holder;
  // The state is the first field after the command's closing parenthesis.
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(holder.pid) + "/stat").c_str(), "re");
  if (stat == nullptr) return holder;
  char buffer[512];
  const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  buffer[got] = '\0';
  if (const char* close = std::strrchr(buffer, ')'); close != nullptr && close[1] == ' ')
    holder.stopped = close[2] == 'T' || close[2] == 't';
  return holder;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Cause CauseOf(int error) {
  std::string reason;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      reason = "not-found";
      break;
    case EACCES:
    case EPERM:
      reason = "permission";
      break;
    case EROFS:
      reason = "read-only";
      break;
    case EISDIR:
    case ENXIO:
    case ELOOP:
      reason = "not-a-record-file";
      break;
    case EMFILE:
    case ENFILE:
      reason = "too-many-open-files";
      break;
    default:
      reason = "system";
      break;
  }
  return {reason, std::strerror(error)};
}

int DosErrorFromErrno(int error, const std::string& hostPath) {
  switch (error) {
    case ENOENT: {
      struct stat info {};
      return stat(ParentOf(hostPath).c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? kErrFileNotFound
                                                                                   : kErrPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return 4;
    default:
      return kErrAccessDenied;
  }
}

HostDos::StartResult HostDos::Start(const char* argv0, MountTableSource source, const Maker& make) {
  const ProgramFile program = FindProgramFile(argv0);
  auto loaded = LoadDriveMap(program, source);
  if (!loaded.drives) return {nullptr, std::move(loaded.error)};
  auto location = LocateProgram(*loaded.drives, program);
  if (!location.error.empty()) return {nullptr, std::move(location.error)};
  if (make) return {make(std::move(*loaded.drives), std::move(location)), {}};
  return {std::make_unique<HostDos>(std::move(*loaded.drives), std::move(location)), {}};
}

HostDos::HostDos(DriveMap drives, ProgramLocation program)
    : drives_(std::move(drives)), program_(std::move(program)) {}

HostDos::~HostDos() {
  for (const int fd : lockFds_) close(fd);
}

LockResult HostDos::LockUntilExit(std::string_view dosPath, const LockWaiter& waiter) {
  const auto hostPath = drives_.ToHost(dosPath);
  if (!hostPath) return LockResult::kNotFound;
  // Non-blocking, so a FIFO of that name cannot hold the run at the open.
  const int fd = open(hostPath->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return LockResult::kNotFound;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    close(fd);
    return LockResult::kNotFound;
  }
  while (RetryInterrupted([fd] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK || !waiter || !waiter(LockHolderOf(info))) {
      close(fd);
      // A file system that keeps no locks cannot tell of another run; the run goes on as before.
      return error == EWOULDBLOCK ? LockResult::kHeld : LockResult::kLocked;
    }
    // A blocking flock would be restarted after a signal, and Ctrl-C would not end the wait.
    CheckSignals();
    const timespec pause{0, 100'000'000};
    nanosleep(&pause, nullptr);
  }
  lockFds_.push_back(fd);
  return LockResult::kLocked;
}

OpenResult HostDos::OpenRecordFile(std::string_view dosPath) {
  // Record files are written: never through a link an uploader could have planted.
  HostOpen opened;
  std::optional<std::string> hostPath;
  std::string verbatimPath;
  // A list the host spells as DOS does is the file ToHost would find (see StampOf); anything
  // else, a failure included, takes the whole way.
  if (std::optional<std::string> verbatim = VerbatimHostPath(dosPath);
      verbatim && !drives_.MountOf(dosPath)->readOnly) {
    opened = OpenRegularFile(*verbatim, O_RDWR, LinkRule::kTrustedOnly);
    if (opened.fd >= 0) {
      verbatimPath = *verbatim;
      hostPath = std::move(verbatim);
    }
  }
  if (!hostPath) {
    hostPath = drives_.ToHost(dosPath);
    if (!hostPath) return {nullptr, kErrPathNotFound, {"no-drive", "the drive has no mount"}};
    // A CD-ROM's files open read-write under DOS no more than a read-only file does.
    if (drives_.MountOf(dosPath)->readOnly)
      return {nullptr, kErrAccessDenied, {"read-only", "the drive is mounted read-only"}};
    opened = OpenRegularFile(*hostPath, O_RDWR, LinkRule::kTrustedOnly);
  }
  if (opened.linkRefused) {
    if (passedOverHook_ && refusedLinks_.insert(*hostPath).second) {
      const auto slash = hostPath->rfind('/');
      passedOverHook_(ParentOf(*hostPath), hostPath->substr(slash + 1), PassedOver::kUntrustedLink);
    }
    return {nullptr, kErrAccessDenied, {"untrusted-link", "a link on the way was made by another user"}};
  }
  if (opened.fd < 0) {
    // Something other than a regular file is no record file.
    if (opened.error == EINVAL || opened.error == EISDIR)
      return {nullptr, kErrAccessDenied, {"not-a-record-file", "not a regular file"}};
    return {nullptr, DosErrorFromErrno(opened.error, *hostPath), CauseOf(opened.error)};
  }
  // A file without write bits is read-only to DOS, also when the process (root) could write it.
  const int fd = opened.fd;
  if ((opened.info.st_mode & 0222) == 0) {
    close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(opened.info.st_mode & 07777));
    return {nullptr,
            kErrAccessDenied,
            {"permission", std::string(std::strerror(EACCES)) + " (mode " + mode + ", no write permission)"}};
  }
  std::string path(dosPath);
  auto awaitRest = [this, path] { AwaitRestOfRecord(path); };
  return {
      std::make_unique<HostRecordFile>(std::move(path), fd, std::move(verbatimPath), std::move(awaitRest)),
      0};
}

std::optional<std::string> HostDos::ReadFileBytes(std::string_view dosPath) {
  return ReadHead(dosPath, std::string::npos, 0);
}

std::optional<std::string> HostDos::ReadFileHead(std::string_view dosPath, std::size_t maxBytes) {
  // A file another program made, at a name it may have left a link at: the link's target (a file
  // only this process may read) is never what is read.
  return ReadHead(dosPath, maxBytes, O_NOFOLLOW);
}

std::optional<std::string> HostDos::ReadHead(std::string_view dosPath, std::size_t maxBytes, int openFlags) {
  const auto hostPath = drives_.ToHost(dosPath);
  if (!hostPath) return std::nullopt;
  const int fd = OpenRegularFile(*hostPath, O_RDONLY | openFlags).fd;
  if (fd < 0) return std::nullopt;
  const std::unique_ptr<ReadOnlyFile> file = std::make_unique<HostReadOnlyFile>(std::string(dosPath), fd);
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < maxBytes) {
    const std::size_t got = file->ReadAt(static_cast<int64_t>(bytes.size()),
                                         std::span(buffer, std::min(sizeof buffer, maxBytes - bytes.size())));
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

std::unique_ptr<ReadOnlyFile> HostDos::OpenReadOnly(std::string_view dosPath) {
  const auto hostPath = drives_.ToHost(dosPath);
  if (!hostPath) return nullptr;
  const int fd = OpenRegularFile(*hostPath, O_RDONLY).fd;
  if (fd < 0) return nullptr;
  return std::make_unique<HostReadOnlyFile>(std::string(dosPath), fd);
}

std::optional<std::string> HostDos::VerbatimHostPath(std::string_view dosPath) const {
  if (dosPath.size() < 3 || dosPath[1] != ':' || dosPath[2] != '\\' ||
      dosPath.find_first_of(std::string_view("/*?\0", 4)) != std::string_view::npos)
    return std::nullopt;
  const Mount* mount = drives_.MountOf(dosPath);
  // The host root's stand-in names host paths in the upper case ToDos gives them, which a Unix
  // host hardly ever spells so: a first stat there would miss on every lookup (an archiver on
  // PATH).
  if (mount == nullptr || mount->rootStandIn) return std::nullopt;
  std::string path = mount->hostDir;
  for (std::size_t pos = 3; pos <= dosPath.size();) {
    std::size_t end = dosPath.find('\\', pos);
    if (end == std::string_view::npos) end = dosPath.size();
    const std::string_view part = dosPath.substr(pos, end - pos);
    // ToHost drops empty parts, "." and trailing full stops, and climbs for "..".
    if (part.empty() || part.back() == '.') return std::nullopt;
    if (path.back() != '/') path += '/';
    path += part;
    pos = end + 1;
  }
  return path;
}

std::optional<FileStamp> HostDos::StampOf(std::string_view dosPath) {
  std::string hostPath;
  return StampWithHostPath(dosPath, hostPath);
}

std::optional<FileStamp> HostDos::StampWithHostPath(std::string_view dosPath, std::string& statted) {
  statted.clear();
  struct stat info {};
  // Where the host spells every name on the way as the DOS path does, the path is what ToHost
  // would give (an exact name wins at every level), and one stat tells all: the stamp is asked
  // for at every file a scan tests.
  const std::optional<std::string> verbatim = VerbatimHostPath(dosPath);
  int failed = !verbatim ? -1 : stat(verbatim->c_str(), &info) == 0 ? 0 : errno;
  if (verbatim) statted = *verbatim;
  if (failed != 0) {
    const auto hostPath = drives_.ToHost(dosPath);
    if (!hostPath) {
      statted.clear();
      return FileStamp{};
    }
    // A path with no name in another case on the way is the one just asked: its answer stands.
    if (!verbatim || *hostPath != *verbatim) failed = stat(hostPath->c_str(), &info) == 0 ? 0 : errno;
    statted = *hostPath;
    // Only a name that is not there is known not to be there; anything else is asked again.
    if (failed == ENOENT || failed == ENOTDIR) return FileStamp{};
    if (failed != 0) return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) return FileStamp{};
  const auto nanoseconds = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.sizeBytes = info.st_size;
  stamp.modifiedNs = nanoseconds(info.st_mtim);
  stamp.changedNs = nanoseconds(info.st_ctim);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t settleNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(HostDirIndex::kSettleTime).count();
  stamp.settled = std::max(stamp.modifiedNs, stamp.changedNs) < nanoseconds(now) - settleNs;
  return stamp;
}

std::vector<DirEntry> HostDos::FindEntries(std::string_view dosPattern, uint8_t attrMask) {
  // The lambdas below capture a copy: clang 14 (the fuzz build) cannot capture a structured binding.
  const auto [dirPart, patternPart] = SplitPattern(dosPattern);
  const std::string_view namePattern = patternPart;
  if (namePattern.empty() || HasWildcards(dirPart)) return {};
  // The directory's path and its listing in one walk: what the path's walk found stands for the
  // listing's look at its directory.
  const HostDirIndex::Walk walk(drives_.Index());
  const auto hostDir = drives_.ToHost(dirPart, DriveMap::Leaf::kDirectory);
  if (!hostDir) return {};
  const bool readOnlyDrive = drives_.MountOf(dosPattern)->readOnly;
  const bool wholeListing = HasWildcards(namePattern);
  // A plain name can only be matched by entries that spell it, or its padding-free form, in some
  // case; the index finds those without going through every entry, and a name it finds nowhere
  // opens nothing. ("[" would start a set for fnmatch, so such a name takes every entry.) The
  // entries are the index's in either case: what a fresh read would give, read once an area
  // rather than again for its listing.
  const bool fromIndex = !wholeListing && namePattern.find('[') == std::string_view::npos;
  auto passOver = [&](const std::string& hostName, PassedOver why) {
    if (passedOverHook_) passedOverHook_(*hostDir, hostName, why);
  };

  // One candidate per DOS name, the one a path resolves to: the host name already in upper case,
  // else the first in byte order (as DriveMap::ToHost picks).
  std::map<std::string, std::vector<std::string>> byDosName;
  auto consider = [&](std::string_view name) {
    const std::string hostName(name);
    if (!IsDosName(hostName)) {
      if (LooselyMatches(namePattern, hostName)) passOver(hostName, PassedOver::kNotDosName);
      return;
    }
    // DOS would open the device, never this file.
    if (IsDosDeviceName(hostName)) {
      if (MatchesDosPattern(namePattern, hostName)) passOver(hostName, PassedOver::kDosDeviceName);
      return;
    }
    if (MatchesDosPattern(namePattern, hostName)) byDosName[DosUpper(hostName)].push_back(hostName);
  };
  const auto listing = drives_.Index().Entries(*hostDir);
  if (!listing) return {};
  if (fromIndex) {
    for (const std::string_view name : listing->SameIgnoringCase(namePattern)) consider(name);
    if (const std::string plain = PlainPatternName(namePattern); plain != DosUpper(namePattern))
      for (const std::string_view name : listing->SameIgnoringCase(plain)) consider(name);
  } else {
    for (const std::string& name : listing->Names()) consider(name);
  }
  if (byDosName.empty()) return {};
  const FdCloser dirHolder{open(hostDir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dirHolder.fd < 0) return {};
  const int dirFd = dirHolder.fd;

  std::vector<DirEntry> entries;
  WriteJudge writeJudge(dirFd, wholeListing);
  for (auto& [dosName, hostNames] : byDosName) {
    std::sort(hostNames.begin(), hostNames.end());
    const auto exact = std::find(hostNames.begin(), hostNames.end(), dosName);
    const std::string chosen = exact != hostNames.end() ? *exact : hostNames.front();
    for (const auto& other : hostNames)
      if (other != chosen) passOver(other, PassedOver::kSameNameInOtherCase);

    // A listing (a pattern with wildcards, as the lost-file scan makes) names only what lies on
    // the board's drives; a search for one name (an archiver on PATH) follows links anywhere.
    // The entry itself is looked at first, so a plain file costs one call as before.
    EntryStat info;
    const bool statted = StatEntry(dirFd, chosen.c_str(), false, info);
    const bool link = statted && S_ISLNK(info.mode);
    if (!statted || (link && !StatEntry(dirFd, chosen.c_str(), true, info))) {
      passOver(chosen, PassedOver::kNotFileOrDirectory);
      continue;
    }
    if (link && wholeListing && !OnBoardDrive(*hostDir + "/" + chosen)) {
      passOver(chosen, PassedOver::kLinkOutsideDrives);
      continue;
    }
    DirEntry found{dosName, 0, 0, link};
    if (S_ISDIR(info.mode)) {
      if ((attrMask & kAttrDirectory) == 0) continue;
      found.attributes = kAttrDirectory;
    } else if (S_ISREG(info.mode)) {
      if (info.sizeBytes > kMaxDosInt32) {
        passOver(chosen, PassedOver::kTooLarge);
        continue;
      }
      found.attributes = kAttrArchive;
      if (readOnlyDrive || writeJudge.IsReadOnly(chosen.c_str(), info)) found.attributes |= kAttrReadOnly;
      found.sizeBytes = static_cast<int32_t>(info.sizeBytes);
    } else {
      passOver(chosen, PassedOver::kNotFileOrDirectory);
      continue;
    }
    entries.push_back(std::move(found));
  }
  return entries;
}

namespace {

// Non-blocking: the open waits neither for a FIFO's writer nor for another's lease to break.
int OpenForActivity(const std::string& hostPath) {
  return open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

}  // namespace

FileActivity HostDos::ActivityOf(std::string_view dosPath, int64_t minAgeSeconds) {
  // Asked of every lost file: one the host spells as DOS does is the file ToHost would find (see
  // StampOf).
  if (const std::optional<std::string> verbatim = VerbatimHostPath(dosPath)) {
    if (const int fd = OpenForActivity(*verbatim); fd >= 0) return ActivityOfOpen(fd, minAgeSeconds);
  }
  const auto hostPath = drives_.ToHost(dosPath);
  if (!hostPath) return FileActivity::kAtRest;
  return HostActivityOf(*hostPath, minAgeSeconds);
}

FileActivity HostDos::HostActivityOf(const std::string& hostPath, int64_t minAgeSeconds) const {
  const int fd = OpenForActivity(hostPath);
  if (fd < 0) return FileActivity::kAtRest;
  return ActivityOfOpen(fd, minAgeSeconds);
}

bool HostDos::HeldForWritingByLease(int fd) const {
  return fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && (errno == EAGAIN || errno == EBUSY);
}

void HostDos::AwaitRestOfRecord(const std::string&) const {
  const timespec moment{0, kAppendSettleStepMs * 1000000L};
  nanosleep(&moment, nullptr);
}

FileActivity HostDos::ActivityOfOpen(int fd, int64_t minAgeSeconds) const {
  // Asked of every lost file, so it costs what it must: the lease is given up by the close (it
  // belongs to this open alone), and the file's times are looked at only when an age is asked for.
  const FdCloser closeAtEnd{fd};
  // A read lease is refused while any process has the file open for writing. Where the file
  // system or the file's owner refuses leases altogether (EINVAL, EACCES), the age alone tells;
  // something other than a regular file (EINVAL too) is at rest.
  if (HeldForWritingByLease(fd)) return FileActivity::kBeingWritten;
  // The status change time: a write moves it, and unlike the modification time no uploader can
  // set it.
  if (minAgeSeconds > 0) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return FileActivity::kAtRest;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - info.st_ctim.tv_sec < minAgeSeconds) return FileActivity::kChangedRecently;
  }
  return FileActivity::kAtRest;
}

std::vector<Renamed> HostDos::GiveDosNames(std::string_view dosDir, int64_t minAgeSeconds) {
  const auto hostDir = drives_.ToHost(dosDir);
  if (!hostDir || drives_.MountOf(dosDir)->readOnly) return {};
  const int dirFd = open(hostDir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return {};
  const FdCloser closeAtEnd{dirFd};
  const int readFd = dup(dirFd);
  DIR* dir = readFd < 0 ? nullptr : fdopendir(readFd);
  if (dir == nullptr) {
    if (readFd >= 0) close(readFd);
    return {};
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  // Every name the directory holds, in DOS form, so that no new name clashes with one of them.
  std::set<std::string> taken;
  for (const std::string& name : names) taken.insert(DosUpper(name));
  // The entries a search shows under their own names: a valid name, the first of its spellings
  // (the exact upper-case one first, as FindEntries picks).
  std::set<std::string> shown;
  for (const std::string& name : names)
    if (IsDosName(name) && name == DosUpper(name)) shown.insert(name);
  std::vector<Renamed> renamed;
  bool anyRenamed = false;
  for (const std::string& name : names) {
    if (name.starts_with('.')) continue;
    if (IsDosName(name)) {
      // Shown under its own name: the exact upper-case spelling, else the first spelling; only a
      // second spelling of a name in another case needs a new name.
      const std::string upper = DosUpper(name);
      if (name == upper || shown.insert(upper).second) continue;
    }
    struct stat info {};
    if (fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (const FileActivity activity = HostActivityOf(*hostDir + "/" + name, minAgeSeconds);
        activity != FileActivity::kAtRest) {
      renamed.push_back({name, {}, activity});
      continue;
    }
    const std::string newName = DosNameFor(name, taken);
    if (newName.empty()) continue;
    // Never over another entry, even one made since the directory was read.
    if (renameat2(dirFd, name.c_str(), dirFd, newName.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) continue;
      // A file system without the no-replace rename: a new link fails on any existing name.
      if (linkat(dirFd, name.c_str(), dirFd, newName.c_str(), 0) != 0) continue;
      if (unlinkat(dirFd, name.c_str(), 0) != 0) {
        unlinkat(dirFd, newName.c_str(), 0);
        continue;
      }
    }
    taken.insert(newName);
    shown.insert(newName);
    renamed.push_back({name, newName});
    anyRenamed = true;
  }
  if (anyRenamed) drives_.Index().Forget(*hostDir);
  return renamed;
}

bool HostDos::LinkLeavesTheDrives(std::string_view dosPath) {
  const auto hostPath = drives_.ToHost(dosPath);
  struct stat info {};
  if (!hostPath || lstat(hostPath->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  return !OnBoardDrive(*hostPath);
}

bool HostDos::OnBoardDrive(const std::string& hostPath) const {
  char real[PATH_MAX];
  if (realpath(hostPath.c_str(), real) == nullptr) return false;
  const std::string_view target = real;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const Mount* mount = drives_.Mounts().Find(letter);
    if (mount == nullptr || mount->rootStandIn) continue;
    const std::string_view dir = mount->realDir;
    if (dir == "/" || target == dir || (target.starts_with(dir) && target[dir.size()] == '/')) return true;
  }
  return false;
}

int HostDos::DeleteFile(std::string_view dosPath) {
  const auto hostPath = drives_.ToHost(dosPath);
  if (!hostPath) return kErrPathNotFound;
  if (drives_.MountOf(dosPath)->readOnly) return kErrAccessDenied;
  struct stat info {};
  if (lstat(hostPath->c_str(), &info) != 0) return DosErrorFromErrno(errno, *hostPath);
  if (S_ISDIR(info.st_mode)) return kErrAccessDenied;
  // DOS refuses to delete a read-only file; the host's form of that is a file without write bits.
  struct stat target {};
  if (S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0) return kErrAccessDenied;
  if (S_ISLNK(info.st_mode) && stat(hostPath->c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
      (target.st_mode & 0222) == 0)
    return kErrAccessDenied;
  if (unlink(hostPath->c_str()) != 0) return DosErrorFromErrno(errno, *hostPath);
  drives_.Index().Forget(ParentOf(*hostPath));
  return 0;
}

int32_t HostDos::FreeSpace(int drive) {
  if (drive == 0) drive = drives_.CurrentDrive();
  const Mount* mount = drives_.DriveMount(drive);
  if (mount == nullptr) return -1;
  struct statvfs info {};
  if (statvfs(mount->hostDir.c_str(), &info) != 0) return -1;
  const unsigned long long available = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  return available > static_cast<unsigned long long>(kMaxDosInt32) ? static_cast<int32_t>(kMaxDosInt32)
                                                                   : static_cast<int32_t>(available);
}

Date HostDos::Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::vector<std::string> HostDos::ChildEnvironment(const std::vector<std::string>& arguments,
                                                   const std::vector<HostPathPair>& mapped) {
  std::vector<std::string> environment = platform::ChildEnvironment(drives_.Mounts());
  // The arguments' paths mapped in one walk: the changes queued are taken once for all of them.
  const HostDirIndex::Walk walk(drives_.Index());
  if (std::string hostPaths = HostPathsEntry(drives_, arguments, mapped); !hostPaths.empty())
    environment.push_back(std::move(hostPaths));
  return environment;
}

std::optional<std::string> HostDos::GetEnv(std::string_view name) {
  if (DosUpper(name) == "PATH") {
    const char* path = getenv("PATH");
    if (path == nullptr) return std::nullopt;
    return drives_.PathListToDos(path);
  }
  const char* value = getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
