#include "archivers/sandbox.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <pwd.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "archivers/test_seams.h"
#include "platform/retried_io.h"

namespace archivers {
namespace {

// Landlock's access rights by the ABI that brought them; the headers of an older system may
// lack the later ones, so they are written out here.
constexpr uint64_t kFsExecute = 1ull << 0;
constexpr uint64_t kFsWriteFile = 1ull << 1;
constexpr uint64_t kFsReadFile = 1ull << 2;
constexpr uint64_t kFsReadDir = 1ull << 3;
constexpr uint64_t kFsRemoveDir = 1ull << 4;
constexpr uint64_t kFsRemoveFile = 1ull << 5;
constexpr uint64_t kFsMakeDir = 1ull << 7;
constexpr uint64_t kFsMakeReg = 1ull << 8;
constexpr uint64_t kFsMakeSym = 1ull << 12;
constexpr uint64_t kFsAbi1 = (1ull << 13) - 1;
constexpr uint64_t kFsRefer = 1ull << 13;     // ABI 2
constexpr uint64_t kFsTruncate = 1ull << 14;  // ABI 3
constexpr uint64_t kFsIoctlDev = 1ull << 15;  // ABI 5
constexpr uint64_t kNetBindTcp = 1ull << 0;   // ABI 4
constexpr uint64_t kNetConnectTcp = 1ull << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ull << 1;
// Later ABIs brought connecting to a unix socket by path, and UDP; which ABI brought which is
// not asked: the kernel is asked for each right itself (KernelRights). A right newer than these
// is not handled, as its meaning is not known here.
constexpr uint64_t kFsResolveUnix = 1ull << 16;
constexpr uint64_t kNetBindUdp = 1ull << 2;
constexpr uint64_t kNetConnectSendUdp = 1ull << 3;

// struct landlock_ruleset_attr as the newest ABI used here has it; the kernel is given the
// prefix its ABI knows.
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;
  uint64_t scoped;
};

// No descriptor at this number or above can be made once the sandbox holds, so the pinned tool's
// descriptor cannot be swapped for another program's.
constexpr int kMaxPinnedToolFd = 255;

// Library directories a dynamically linked tool reads while it starts; those that do not exist
// are passed over.
constexpr const char* kLibraryPaths[] = {"/lib",       "/lib64",     "/lib32",         "/usr/lib",
                                         "/usr/lib64", "/usr/lib32", "/usr/local/lib", "/etc/ld.so.cache"};

bool sandboxEntered = false;
// The rules that need nothing of the archive, once applied (EnterZygoteSandbox), and how.
bool zygoteEntered = false;
SandboxResult& ZygoteResult() {
  static SandboxResult zygote;
  return zygote;
}
// The path the pinned tool is started with. The filter lets execveat through only with this very
// address, so a path the kernel would read instead of the descriptor must first be written over
// read-only memory.
const char kEmptyPath[1] = "";

bool timeZoneAdded = false;
int pinnedToolFd = -1;
std::string pinnedToolName;
bool noticeGiven = false;

// What a test set (test_seams.h); unset, the kernel's and the program's own answers.
const ArchiverSeams kNoSeams;
const ArchiverSeams& Seams() {
  const ArchiverSeams* seams = CurrentArchiverSeams();
  return seams != nullptr ? *seams : kNoSeams;
}

int KernelLandlockAbi() {
  static const int abi = [] {
    const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
  }();
  return abi;
}

// Every right the running kernel takes, of each kind, asked one bit at a time (a ruleset made with
// a bit it does not know fails); once per process, and a server's decoders inherit the answer.
struct LandlockRights {
  uint64_t fs = 0;
  uint64_t net = 0;
};
const LandlockRights& KernelRights() {
  static const LandlockRights rights = [] {
    LandlockRights found;
    if (KernelLandlockAbi() == 0) return found;
    for (int field = 0; field < 2; ++field) {
      uint64_t& known = field == 0 ? found.fs : found.net;
      for (int bit = 0; bit < 64; ++bit) {
        RulesetAttr attr{};
        (field == 0 ? attr.handledAccessFs : attr.handledAccessNet) = 1ull << bit;
        const size_t bytes = sizeof(uint64_t) * static_cast<size_t>(field + 1);
        const long fd = syscall(SYS_landlock_create_ruleset, &attr, bytes, 0);
        if (fd < 0) continue;
        close(static_cast<int>(fd));
        known |= 1ull << bit;
      }
    }
    return found;
  }();
  return rights;
}

// The first executable regular file of that name on PATH, as execvp would find it.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return "";
    dirs.remove_prefix(colon + 1);
  }
}

struct KeptTool {
  FoundTool found;
  struct stat identity;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

template <typename Ehdr, typename Phdr>
std::string InterpreterOf(int fd) {
  Ehdr header;
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return "";
  for (unsigned i = 0; i < header.e_phnum && i < 128; ++i) {
    Phdr segment;
    const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof(Phdr));
    if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) return "";
    if (segment.p_type != PT_INTERP || segment.p_filesz == 0 || segment.p_filesz > 4096) continue;
    std::string interpreter(segment.p_filesz, '\0');
    if (pread(fd, interpreter.data(), interpreter.size(), static_cast<off_t>(segment.p_offset)) !=
        static_cast<ssize_t>(interpreter.size()))
      return "";
    interpreter.resize(std::strlen(interpreter.c_str()));
    return interpreter;
  }
  return "";
}

// The ELF interpreter (the dynamic loader) the program at path names; empty for a static one.
std::string ElfInterpreter(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  unsigned char ident[EI_NIDENT] = {};
  std::string interpreter;
  if (pread(fd, ident, sizeof ident, 0) == EI_NIDENT && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
    interpreter = ident[EI_CLASS] == ELFCLASS64 ? InterpreterOf<Elf64_Ehdr, Elf64_Phdr>(fd)
                                                : InterpreterOf<Elf32_Ehdr, Elf32_Phdr>(fd);
  }
  close(fd);
  return interpreter;
}

// By tool name and PATH.
std::map<std::pair<std::string, std::string>, KeptTool>& KeptTools() {
  static std::map<std::pair<std::string, std::string>, KeptTool> kept;
  return kept;
}

uint64_t MappedBytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  return std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

struct PathRule {
  int fd;
  uint64_t access;
  bool held = false;     // one of HeldPaths' descriptors, which stays open
  int isDirectory = -1;  // -1: asked of the descriptor
};

// The paths of a decoder's read layer that name nothing of an archive (/dev/null, the library
// directories), opened O_PATH by the process that enters the rules every decoder shares, so that
// each decoder's own layer names them by descriptor instead of looking each path up again.
struct HeldPath {
  const char* path;
  int fd;
  bool isDirectory;
};
std::vector<HeldPath>& HeldPaths() {
  static std::vector<HeldPath> held;
  return held;
}

void HoldPath(const char* path) {
  const int fd = open(path, O_PATH | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0) {
    HeldPaths().push_back({path, fd, S_ISDIR(st.st_mode)});
  } else if (fd >= 0) {
    close(fd);
  }
}

const HeldPath* FindHeldPath(const std::string& path) {
  for (const HeldPath& held : HeldPaths())
    if (path == held.path) return &held;
  return nullptr;
}

class Landlock {
 public:
  // HandledFs: the file-system rights this ruleset rules on (a layer may leave some to another).
  explicit Landlock(int abi, uint64_t handledFs = ~0ull) : abi_(abi), handledFs_(handledFs) {}
  ~Landlock() {
    for (const PathRule& rule : rules_)
      if (!rule.held) close(rule.fd);
    if (ruleset_ >= 0) close(ruleset_);
  }
  Landlock(const Landlock&) = delete;
  Landlock& operator=(const Landlock&) = delete;

  // The rights this ABI knows, of those asked for.
  uint64_t Known(uint64_t access) const {
    uint64_t known = kFsAbi1;
    if (abi_ >= 2) known |= kFsRefer;
    if (abi_ >= 3) known |= kFsTruncate;
    if (abi_ >= 5) known |= kFsIoctlDev;
    if (abi_ == KernelLandlockAbi()) known |= KernelRights().fs & kFsResolveUnix;
    return access & known;
  }

  // Opened now, while the process still sees the whole file system. A path that is not there is
  // no right lost.
  void Allow(const std::string& path, uint64_t access) {
    if (const HeldPath* held = FindHeldPath(path)) {
      Add({held->fd, access, true, held->isDirectory ? 1 : 0});
      return;
    }
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) Add({fd, access});
  }
  // A directory open as dirFd, which stays the caller's.
  void AllowFd(int dirFd, uint64_t access) {
    if (dirFd >= 0) Add({dirFd, access, true, 1});
  }
  // A descriptor opened O_PATH earlier, which this now owns.
  void AllowOpened(int fd, uint64_t access) { Add({fd, access}); }

  // The ruleset made and given the rules so far, ahead of Restrict; later rules go straight in.
  bool Prepare(std::string& error) {
    if (ruleset_ >= 0) return true;
    RulesetAttr attr{Known(handledFs_), 0, 0};
    size_t attrBytes = sizeof attr.handledAccessFs;
    const bool kernels = abi_ == KernelLandlockAbi();
    if (abi_ >= 4) {
      attr.handledAccessNet = kNetBindTcp | kNetConnectTcp |
                              (kernels ? KernelRights().net & (kNetBindUdp | kNetConnectSendUdp) : 0);
      attrBytes += sizeof attr.handledAccessNet;
    }
    if (abi_ >= 6) {
      attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
      attrBytes += sizeof attr.scoped;
    }
    ruleset_ = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, attrBytes, 0));
    if (ruleset_ < 0) {
      error_ = std::string("Landlock ruleset: ") + std::strerror(errno);
      error = error_;
      return false;
    }
    std::vector<PathRule> waiting;
    waiting.swap(rules_);
    for (const PathRule& rule : waiting) AddToRuleset(rule);
    if (!error_.empty()) error = error_;
    return error_.empty();
  }

  bool Restrict(std::string& error) {
    if (!Prepare(error)) return false;
    if (!error_.empty()) {
      error = error_;
      return false;
    }
    if (syscall(SYS_landlock_restrict_self, ruleset_, 0) != 0) {
      error = std::string("Landlock: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

 private:
  void Add(PathRule rule) {
    if (ruleset_ < 0) {
      rules_.push_back(rule);
    } else {
      AddToRuleset(rule);
    }
  }
  // Closes the rule's descriptor (not a held one); the first failure is kept for Restrict.
  void AddToRuleset(const PathRule& rule) {
    struct stat st;
    uint64_t access = Known(rule.access & handledFs_);
    // A rule on a file may carry only the rights that apply to files.
    const bool isDirectory =
        rule.isDirectory >= 0 ? rule.isDirectory == 1 : fstat(rule.fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (!isDirectory) access &= kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = access;
    beneath.parent_fd = rule.fd;
    if (syscall(SYS_landlock_add_rule, ruleset_, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0 && error_.empty())
      error_ = std::string("Landlock rule: ") + std::strerror(errno);
    if (!rule.held) close(rule.fd);
  }

  int abi_;
  uint64_t handledFs_;
  int ruleset_ = -1;
  std::vector<PathRule> rules_;  // until the ruleset is made
  std::string error_;
};

// /dev/null and the private directory, the rules every decoder has.
void AllowPrivate(Landlock& landlock, int privateDirFd) {
  landlock.Allow("/dev/null", kFsReadFile | kFsWriteFile);
  landlock.AllowFd(privateDirFd, kFsReadFile | kFsWriteFile | kFsReadDir | kFsRemoveDir | kFsRemoveFile |
                                     kFsMakeDir | kFsMakeReg | kFsMakeSym | kFsRefer | kFsTruncate);
}

// The library directories there are, which a kind with a tool may read.
void AllowLibraries(Landlock& landlock) {
  for (const char* path : kLibraryPaths) landlock.Allow(path, kFsReadFile);
}

constexpr uint64_t kLow32 = 0xffffffffull;

// A condition on argument index (libseccomp's SCMP_A* macros build C compound literals).
scmp_arg_cmp Arg(unsigned index, scmp_compare op, uint64_t value, uint64_t other = 0) {
  scmp_arg_cmp condition{};
  condition.arg = index;
  condition.op = op;
  condition.datum_a = value;
  condition.datum_b = other;
  return condition;
}

// Root's capabilities would carry past the other rules: a chmod, a module load or a raised limit
// is theirs to allow. None is kept, not even the one to read past a file's modes: a decoder is
// handed its archive open. Where the process may (CAP_SETPCAP, so root), the bounding set is
// emptied and the securebits locked (no root fix-up, no ambient raise), so that a tool started as
// uid 0 gets nothing back. Anyone else cannot change those, and needs not: no new privileges keeps
// an exec from gaining what the process no longer has.
// With keepReadSearch (a tool that must open an upload only root may read, too long to copy),
// CAP_DAC_READ_SEARCH alone stays, permitted, inheritable and ambient, so that the tool, which runs
// as the decoders' user, has it effective; the bounding set keeps nothing else, and Landlock still
// bounds what is read. open_by_handle_at, the one call that reads past Landlock with it, ends the
// process.
bool DropCapabilities(std::string& error, bool keepReadSearch = false) {
  cap_flag_value_t setpcap = CAP_CLEAR;
  cap_flag_value_t readSearch = CAP_CLEAR;
  if (cap_t current = cap_get_proc(); current != nullptr) {
    cap_get_flag(current, CAP_SETPCAP, CAP_EFFECTIVE, &setpcap);
    cap_get_flag(current, CAP_DAC_READ_SEARCH, CAP_PERMITTED, &readSearch);
    cap_free(current);
  }
  keepReadSearch = keepReadSearch && readSearch == CAP_SET && cap_get_bound(CAP_DAC_READ_SEARCH) == 1;
  const auto failed = [&](const char* step) {
    error = std::string(step) + ": " + std::strerror(errno);
    return false;
  };
  // The kept capability alone in the sets (the ambient one is raised from the permitted and the
  // inheritable), with CAP_SETPCAP beside it while the securebits and the bounding set need it.
  const auto keepOnly = [&](bool withSetpcap, bool effective) {
    cap_t sets = cap_init();
    const cap_value_t kept[] = {CAP_DAC_READ_SEARCH};
    const cap_value_t pcap[] = {CAP_SETPCAP};
    bool done = sets != nullptr;
    for (const cap_flag_t flag : {CAP_PERMITTED, CAP_INHERITABLE})
      done = done && cap_set_flag(sets, flag, 1, kept, CAP_SET) == 0;
    done = done && (!effective || cap_set_flag(sets, CAP_EFFECTIVE, 1, kept, CAP_SET) == 0);
    for (const cap_flag_t flag : {CAP_EFFECTIVE, CAP_PERMITTED})
      done = done && (!withSetpcap || cap_set_flag(sets, flag, 1, pcap, CAP_SET) == 0);
    done = done && cap_set_proc(sets) == 0;
    if (sets != nullptr) cap_free(sets);
    return done;
  };
  if (keepReadSearch) {
    if (!keepOnly(setpcap == CAP_SET, true)) return failed("capabilities");
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0)
      return failed("ambient capability");
  }
  if (setpcap == CAP_SET) {
    // Locked after the ambient raise, which it forbids from now on; what was raised stays.
    constexpr unsigned kLocked = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                 SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                                 SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    if (cap_set_secbits(static_cast<unsigned>(cap_get_secbits()) | kLocked) != 0) return failed("securebits");
    // One already gone (a server's zygote finds all but one so) needs no drop.
    for (cap_value_t cap = 0, bound; (bound = cap_get_bound(cap)) >= 0; ++cap) {
      if (bound == 0 || (keepReadSearch && cap == CAP_DAC_READ_SEARCH)) continue;
      if (cap_drop_bound(cap) != 0) return failed("capability bounding set");
    }
  }
  // Not effective in the decoder, which reads its archive by the descriptor it was handed and
  // cannot make it effective again (capset ends it): after the exec the ambient set makes it
  // effective in the tool alone.
  if (keepReadSearch) return keepOnly(false, false) || failed("capabilities");
  // With the permitted and inheritable sets, the ambient one empties too.
  cap_t none = cap_init();
  const bool dropped = none != nullptr && cap_set_proc(none) == 0;
  if (none != nullptr) cap_free(none);
  if (!dropped) error = std::string("capabilities: ") + std::strerror(errno);
  return dropped;
}

// The user a decoder runs as where the process that forks it is root: the system user made for
// this (kDecoderUserName), else nobody; none (uid 0, as before) where neither exists or root may
// not change user and owner.
struct DecoderUser {
  bool lookedUp = false;
  bool found = false;
  bool dedicated = false;  // the system user of its own, whose process count is all decoders'
  uid_t uid = 0;
  gid_t gid = 0;
  rlim_t processLimit = 0;  // RLIMIT_NPROC for each decoder (0: none set)
};
DecoderUser decoderUser;

// The tasks (processes and threads, as RLIMIT_NPROC counts them) whose real user is uid, from
// /proc; 0 where it cannot be read.
rlim_t TasksOfUser(uid_t uid) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  rlim_t tasks = 0;
  char status[4096];
  while (const dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const int fd =
        openat(dirfd(proc), (std::string(entry->d_name) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = read(fd, status, sizeof status - 1);
    close(fd);
    if (got <= 0) continue;
    status[got] = '\0';
    const char* uidLine = std::strstr(status, "\nUid:\t");
    const char* threadsLine = std::strstr(status, "\nThreads:\t");
    if (uidLine == nullptr || std::strtoul(uidLine + 6, nullptr, 10) != uid) continue;
    tasks += threadsLine != nullptr ? std::max(1ul, std::strtoul(threadsLine + 10, nullptr, 10)) : 1;
  }
  closedir(proc);
  return tasks;
}

void LookUpDecoderUser() {
  if (decoderUser.lookedUp) return;
  decoderUser.lookedUp = true;
  if (geteuid() != 0) return;
  // Root started without the capabilities to change user (a service's narrowed set) cannot.
  cap_t current = cap_get_proc();
  if (current == nullptr) return;
  cap_flag_value_t setuid = CAP_CLEAR;
  cap_flag_value_t setgid = CAP_CLEAR;
  cap_flag_value_t chown = CAP_CLEAR;
  cap_get_flag(current, CAP_SETUID, CAP_EFFECTIVE, &setuid);
  cap_get_flag(current, CAP_SETGID, CAP_EFFECTIVE, &setgid);
  cap_get_flag(current, CAP_CHOWN, CAP_EFFECTIVE, &chown);
  cap_free(current);
  if (setuid != CAP_SET || setgid != CAP_SET || chown != CAP_SET) return;
  for (const char* name : {kDecoderUserName, "nobody"}) {
    const passwd* entry = getpwnam(name);
    if (entry == nullptr || entry->pw_uid == 0) continue;
    const bool dedicated = name == kDecoderUserName;
    // The system user's processes are the decoders'. Nobody's may be others' too (a daemon run as
    // nobody), which the limit leaves their room: the decoders have as many again as the system
    // user's, together, counted from now. A decoder taken over cannot fork without bound either way.
    const rlim_t limit = kDecoderUserProcesses + (dedicated ? 0 : TasksOfUser(entry->pw_uid));
    decoderUser = {true, true, dedicated, entry->pw_uid, entry->pw_gid, limit};
    return;
  }
}

// As root, the decoder becomes its user before anything else, so that the kernel's own rules
// between users hold for it and for all it starts: it signals, traces or limits no process of
// root's or the board's, owns what it makes, and counts against its user's process limit. It keeps
// its capabilities across the change only to give them up at once (DropCapabilities), all but the
// one to read an upload only root may read. Where its private directory could not be given to
// that user (a file system without owners, such as FAT), or root may not change user, it stays as
// it is, as it always did.
bool BecomeDecoderUser(int privateDirFd, std::string& error) {
  LookUpDecoderUser();
  if (!decoderUser.found || geteuid() != 0) return true;
  struct stat dir {};
  if (privateDirFd >= 0 && (fstat(privateDirFd, &dir) != 0 || dir.st_uid != decoderUser.uid)) return true;

  const auto failed = [&](const char* step) {
    error = std::string(step) + ": " + std::strerror(errno);
    return false;
  };
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return failed("keeping capabilities");
  if (setgroups(0, nullptr) != 0) return failed("groups");
  if (setresgid(decoderUser.gid, decoderUser.gid, decoderUser.gid) != 0) return failed("group");
  if (setresuid(decoderUser.uid, decoderUser.uid, decoderUser.uid) != 0) return failed("user");
  prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  // The change cleared the effective set; what is permitted is made effective for the next steps.
  cap_t sets = cap_get_proc();
  bool raised = sets != nullptr;
  for (cap_value_t cap = 0; raised && cap <= CAP_LAST_CAP; ++cap) {
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_get_flag(sets, cap, CAP_PERMITTED, &permitted);
    if (permitted == CAP_SET) raised = cap_set_flag(sets, CAP_EFFECTIVE, 1, &cap, CAP_SET) == 0;
  }
  raised = raised && cap_set_proc(sets) == 0;
  if (sets != nullptr) cap_free(sets);
  if (!raised) return failed("capabilities");
  if (decoderUser.processLimit != 0) {
    rlimit processes{};
    getrlimit(RLIMIT_NPROC, &processes);
    processes.rlim_max = std::min(processes.rlim_max, decoderUser.processLimit);
    processes.rlim_cur = processes.rlim_max;
    if (setrlimit(RLIMIT_NPROC, &processes) != 0) return failed("process limit");
  }
  return true;
}

// As root, the server keeps only what it and its decoders' first steps use: reading and writing
// the board's directories whoever owns them (DAC_OVERRIDE, DAC_READ_SEARCH), giving the private
// directory to the decoders' user (CHOWN), making a decoder that user (SETUID, SETGID), letting it
// lock its capabilities (SETPCAP), and ending decoders that run as another user (KILL). None is
// inheritable or ambient. Anyone else holds none and loses nothing.
bool KeepServerCapabilities(std::string& error) {
  cap_t sets = cap_get_proc();
  if (sets == nullptr) {
    error = std::string("capabilities: ") + std::strerror(errno);
    return false;
  }
  constexpr cap_value_t kKept[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_CHOWN, CAP_SETUID,
                                   CAP_SETGID,       CAP_SETPCAP,         CAP_KILL};
  bool done = true;
  for (cap_value_t cap = 0; done && cap <= CAP_LAST_CAP; ++cap) {
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_get_flag(sets, cap, CAP_PERMITTED, &permitted);
    const bool kept =
        permitted == CAP_SET && std::find(std::begin(kKept), std::end(kKept), cap) != std::end(kKept);
    for (const cap_flag_t flag : {CAP_EFFECTIVE, CAP_PERMITTED})
      done = done && cap_set_flag(sets, flag, 1, &cap, kept ? CAP_SET : CAP_CLEAR) == 0;
    done = done && cap_set_flag(sets, CAP_INHERITABLE, 1, &cap, CAP_CLEAR) == 0;
  }
  done = done && cap_set_proc(sets) == 0;
  cap_free(sets);
  if (done && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) done = false;
  if (!done) error = std::string("capabilities: ") + std::strerror(errno);
  return done;
}

// A decoder that loops on a crafted archive is stopped as a tool is: SIGXCPU at the limit, SIGKILL
// a second later should it ignore that. Without capabilities it cannot raise the hard limit.
bool LimitProcessorTime(unsigned seconds, std::string& error) {
  rlimit cpu{};
  getrlimit(RLIMIT_CPU, &cpu);
  if (cpu.rlim_max == RLIM_INFINITY || seconds + 1 < cpu.rlim_max) cpu.rlim_max = seconds + 1;
  cpu.rlim_cur = std::min<rlim_t>(seconds, cpu.rlim_max);
  if (setrlimit(RLIMIT_CPU, &cpu) != 0) {
    error = std::string("processor-time limit: ") + std::strerror(errno);
    return false;
  }
  // Whatever the front end was started with, the signal must end the decoder.
  signal(SIGXCPU, SIG_DFL);
  sigset_t xcpu;
  sigemptyset(&xcpu);
  sigaddset(&xcpu, SIGXCPU);
  sigprocmask(SIG_UNBLOCK, &xcpu, nullptr);
  return true;
}

class SeccompFilter {
 public:
  SeccompFilter() : ctx_(seccomp_init(SCMP_ACT_ALLOW)) {
    ok_ = ctx_ != nullptr && seccomp_attr_set(ctx_, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS) == 0;
    // A binary tree of the calls rather than a list: the kernel walks the filter for every call
    // number when it loads it (to learn which are always allowed) and for every call made, so a
    // filter loaded once per archive costs a fraction of its processor time. Where the library
    // cannot, the list it makes instead is the same filter.
    if (ok_) seccomp_attr_set(ctx_, SCMP_FLTATR_CTL_OPTIMIZE, 2);
  }
  ~SeccompFilter() {
    if (ctx_ != nullptr) seccomp_release(ctx_);
  }
  SeccompFilter(const SeccompFilter&) = delete;
  SeccompFilter& operator=(const SeccompFilter&) = delete;

  void Kill(const char* name) { Add(SCMP_ACT_KILL_PROCESS, name, {}); }
  void KillWhen(const char* name, std::initializer_list<scmp_arg_cmp> when) {
    Add(SCMP_ACT_KILL_PROCESS, name, when);
  }
  void Fail(const char* name, int error) { Add(SCMP_ACT_ERRNO(static_cast<uint32_t>(error)), name, {}); }
  void FailWhen(const char* name, int error, std::initializer_list<scmp_arg_cmp> when) {
    Add(SCMP_ACT_ERRNO(static_cast<uint32_t>(error)), name, when);
  }
  // A call newer than this libseccomp, by its number in the table every architecture has shared
  // since 2019 (offset where an architecture's numbers start elsewhere, as fchmodat2's shows).
  // Left out, a deny list would let it through.
  void FailNewer(const char* name, int sharedNumber, int error) {
    int number = seccomp_syscall_resolve_name(name);
    const int fchmodat2 = seccomp_syscall_resolve_name("fchmodat2");
    if (number == __NR_SCMP_ERROR && fchmodat2 != __NR_SCMP_ERROR) number = fchmodat2 - 452 + sharedNumber;
    if (number != __NR_SCMP_ERROR) AddNumber(SCMP_ACT_ERRNO(static_cast<uint32_t>(error)), number, name, {});
  }

  // The filter as the kernel would be given it; empty when it cannot be made.
  std::vector<sock_filter> Export() {
    std::vector<sock_filter> program;
    int fds[2];
    if (!ok_ || pipe2(fds, O_CLOEXEC) != 0) return program;
    std::string bytes;
    if (seccomp_export_bpf(ctx_, fds[1]) == 0) {
      close(fds[1]);
      fds[1] = -1;
      char buffer[4096];
      for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    }
    for (const int fd : fds)
      if (fd >= 0) close(fd);
    if (bytes.empty() || bytes.size() % sizeof(sock_filter) != 0) return program;
    program.resize(bytes.size() / sizeof(sock_filter));
    std::memcpy(program.data(), bytes.data(), bytes.size());
    return program;
  }

  bool Load(std::string& error) {
    if (!ok_) {
      error = "seccomp filter: " + failed_;
      return false;
    }
    const int rc = seccomp_load(ctx_);
    if (rc != 0) error = std::string("seccomp: ") + std::strerror(-rc);
    return rc == 0;
  }

 private:
  void Add(uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> when) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) return;  // not a call on this architecture
    AddNumber(action, number, name, when);
  }
  void AddNumber(uint32_t action, int number, const char* name, std::initializer_list<scmp_arg_cmp> when) {
    const std::vector<scmp_arg_cmp> conditions(when);
    if (seccomp_rule_add_array(ctx_, action, number, static_cast<unsigned>(conditions.size()),
                               conditions.data()) != 0 &&
        ok_) {
      ok_ = false;
      failed_ = name;
    }
  }

  scmp_filter_ctx ctx_;
  bool ok_ = false;
  std::string failed_;
};

// What neither a decoder nor the front-end server ever does: the network, tracing, mounts,
// changes of user or group, new namespaces or sessions, io_uring (whose calls would run past the
// filter).
// LocalSocketsFail, for the decoders and the server above them: making a local socket fails
// (EACCES) instead. The C library asks nscd over one before it reads the user database, as unar
// does whenever it logs; connect still ends the process, so such a socket could reach nothing.
// LocalPairs, for the server alone: a local socket pair may be made (the channel to its zygote,
// which reaches nothing but the two ends).
void KillWhatNoneNeeds(SeccompFilter& filter, bool localSocketsFail = false, bool localPairs = false) {
  for (const char* name : {"connect", "bind", "listen", "accept", "accept4"}) filter.Kill(name);
  if (localPairs) {
    filter.KillWhen("socketpair", {Arg(0, SCMP_CMP_NE, AF_UNIX)});
  } else {
    filter.Kill("socketpair");
  }
  if (localSocketsFail) {
    filter.FailWhen("socket", EACCES, {Arg(0, SCMP_CMP_EQ, AF_UNIX)});
    filter.KillWhen("socket", {Arg(0, SCMP_CMP_NE, AF_UNIX)});
  } else {
    filter.Kill("socket");
  }
  for (const char* name : {"ptrace", "process_vm_readv", "process_vm_writev", "pidfd_getfd"})
    filter.Kill(name);
  for (const char* name : {"mount", "umount2", "pivot_root", "chroot", "fsopen", "fsconfig", "fsmount",
                           "fspick", "move_mount", "open_tree", "mount_setattr"})
    filter.Kill(name);
  for (const char* name : {"setuid", "setgid", "setreuid", "setregid", "setfsuid", "setfsgid"})
    filter.Kill(name);
  for (const char* name : {"unshare", "setns", "setsid"}) filter.Kill(name);
  // Limits of the calling process alone (pid 0, as the C library asks): another process's would
  // be changed, or its existence learnt, with the caller's uid.
  filter.KillWhen("prlimit64", {Arg(0, SCMP_CMP_NE, 0)});
  for (const char* name : {"io_uring_setup", "io_uring_enter", "io_uring_register"}) filter.Kill(name);
  for (uint64_t flag :
       {CLONE_NEWNS, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET})
    filter.KillWhen("clone", {Arg(0, SCMP_CMP_MASKED_EQ, flag, flag)});
  // clone3's flags lie in memory the filter cannot see: the C library falls back to clone.
  filter.Fail("clone3", ENOSYS);
}

// Calls that act on the kernel or the machine as a whole, or reach past the file system's rules
// (handles, devices, FIFOs), are never a decoder's nor the server's.
void KillKernelWide(SeccompFilter& filter) {
  for (const char* name :
       {"init_module", "finit_module", "delete_module", "kexec_load", "kexec_file_load", "reboot", "bpf",
        "iopl", "ioperm", "keyctl", "add_key", "request_key", "swapon", "swapoff", "settimeofday",
        "clock_settime", "clock_adjtime", "adjtimex", "acct", "quotactl", "quotactl_fd", "perf_event_open",
        "userfaultfd", "open_by_handle_at", "name_to_handle_at", "sethostname", "setdomainname", "syslog",
        "mknod", "mknodat", "kcmp"})
    filter.Kill(name);
}

// Where RLIMIT_NOFILE leaves it, the number EnterSandbox pins a tool at.
int PinnedToolNumber() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  return static_cast<int>(std::min<rlim_t>(kMaxPinnedToolFd, files.rlim_cur - 1));
}

// The decoders' rules that need nothing of the archive or its tool: loaded ahead with the other
// rules of that kind (EnterZygoteSandbox). The one start of a program let through is that of the
// tool pinned at PinnedToolNumber, which is not there until EnterSandbox pins it, and which no
// other descriptor can take once the descriptor limit stands below it.
void AddDecoderCommonRules(SeccompFilter& filter) {
  KillWhatNoneNeeds(filter, true);
  for (const char* name : {"setresuid", "setresgid", "setgroups"}) filter.Kill(name);
  // Nothing is left to give up (DropCapabilities ran before), and nothing can be gained.
  filter.Kill("capset");
  KillKernelWide(filter);
  // Only the question that changes nothing.
  filter.KillWhen("personality", {Arg(0, SCMP_CMP_NE, 0xffffffff)});
  // Mode, owner, times and extended attributes, which Landlock does not cover, of any file: by
  // descriptor as well, since the archive and the libraries are open for reading. EPERM, not the
  // end of the decoder: arj, nomarch and unzip set them on what they extract, and go on.
  for (const char* name : {"chmod", "fchmod", "fchmodat", "fchmodat2", "chown", "fchown", "lchown", "fchownat",
                           "utime", "utimes", "futimesat", "utimensat", "setxattr", "lsetxattr", "fsetxattr",
                           "removexattr", "lremovexattr", "fremovexattr"})
    filter.Fail(name, EPERM);
  filter.FailNewer("setxattrat", 463, EPERM);
  filter.FailNewer("removexattrat", 466, EPERM);
  filter.FailNewer("file_setattr", 469, EPERM);
  for (unsigned long request : {FS_IOC_SETFLAGS, FS_IOC32_SETFLAGS, FS_IOC_FSSETXATTR})
    filter.FailWhen("ioctl", EPERM, {Arg(1, SCMP_CMP_MASKED_EQ, kLow32, request)});
  // The address-space limit is set before this filter; the kernel takes the resource as 32 bits,
  // so the bits above must not hide it.
  filter.KillWhen("setrlimit", {Arg(0, SCMP_CMP_MASKED_EQ, kLow32, static_cast<uint64_t>(RLIMIT_AS))});
  filter.KillWhen("prlimit64", {Arg(1, SCMP_CMP_MASKED_EQ, kLow32, static_cast<uint64_t>(RLIMIT_AS)),
                                Arg(2, SCMP_CMP_NE, 0)});
  filter.Kill("execve");
  filter.KillWhen("execveat", {Arg(0, SCMP_CMP_NE, static_cast<uint64_t>(PinnedToolNumber()))});
  filter.KillWhen("execveat", {Arg(4, SCMP_CMP_NE, static_cast<uint64_t>(AT_EMPTY_PATH))});
  filter.KillWhen("execveat", {Arg(1, SCMP_CMP_NE, reinterpret_cast<uint64_t>(kEmptyPath))});
}

// The rest, which must wait for the descriptor limit that guards the tool's descriptor. Every call
// has its rules in one of the two filters alone, so the two stacked act as one: the kernel takes
// the harsher answer of the two, and the other filter lets the call through.
void AddDecoderFinalRules(SeccompFilter& filter) {
  // A decoder forked by the zygote makes its own process group (ended with all it starts) before
  // this filter; the zygote made its own before the first.
  filter.Kill("setpgid");
  filter.KillWhen("setrlimit", {Arg(0, SCMP_CMP_MASKED_EQ, kLow32, static_cast<uint64_t>(RLIMIT_NOFILE))});
  filter.KillWhen("prlimit64", {Arg(1, SCMP_CMP_MASKED_EQ, kLow32, static_cast<uint64_t>(RLIMIT_NOFILE)),
                                Arg(2, SCMP_CMP_NE, 0)});
}

// A tool starts no process: only threads of its own (the decoder's address-space limit holds for
// each process, so a tool's children would each have it again). EAGAIN, as for a process limit.
void AddToolRules(SeccompFilter& filter) {
  filter.FailWhen("clone", EAGAIN, {Arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
  filter.Fail("fork", EAGAIN);
  filter.Fail("vfork", EAGAIN);
}

enum class DecoderFilter { kCommon, kFinal, kTool };

// The decoders' filters as the kernel takes them, made before the decoders are forked (by a
// process that forks many, PrepareDecoderFilters).
std::map<DecoderFilter, std::vector<sock_filter>>& PreparedFilters() {
  static std::map<DecoderFilter, std::vector<sock_filter>> filters;
  return filters;
}

void AddDecoderRules(SeccompFilter& filter, DecoderFilter which) {
  if (which == DecoderFilter::kCommon) {
    AddDecoderCommonRules(filter);
  } else if (which == DecoderFilter::kFinal) {
    AddDecoderFinalRules(filter);
  } else {
    AddToolRules(filter);
  }
}

bool LoadSeccomp(DecoderFilter which, std::string& error) {
  const auto& prepared = PreparedFilters();
  if (const auto found = prepared.find(which); found != prepared.end()) {
    sock_fprog program{static_cast<unsigned short>(found->second.size()),
                       const_cast<sock_filter*>(found->second.data())};
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0) return true;
    error = std::string("seccomp: ") + std::strerror(errno);
    return false;
  }
  SeccompFilter filter;
  AddDecoderRules(filter, which);
  return filter.Load(error);
}

// The front-end server's filter: what it never needs, while its decoders still can do what their
// own, narrower filter lets them (which is why execveat, setpgid, capset and the limits stay open
// here: a decoder gives up its capabilities and sets its limits before its own filter holds).
bool LoadServerSeccomp(std::string& error) {
  SeccompFilter filter;
  KillWhatNoneNeeds(filter, true, true);  // its decoders' tools inherit it
  KillKernelWide(filter);
  filter.KillWhen("personality", {Arg(0, SCMP_CMP_NE, 0xffffffff)});
  // It changes no file's mode, owner, times or attributes, but for two calls on what it made
  // itself: the private directory given to its decoders' user (fchown), and a directory a decoder
  // closed to its owner, opened again to be removed (fchmodat).
  for (const char* name :
       {"chmod", "fchmod", "fchmodat2", "chown", "lchown", "fchownat", "utime", "utimes", "futimesat",
        "utimensat", "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr"})
    filter.Fail(name, EPERM);
  filter.FailNewer("setxattrat", 463, EPERM);
  filter.FailNewer("removexattrat", 466, EPERM);
  filter.FailNewer("file_setattr", 469, EPERM);
  // The one change of user there is: a decoder's, to its own user, with no groups.
  filter.KillWhen("setgroups", {Arg(0, SCMP_CMP_NE, 0)});
  for (const char* name : {"setresuid", "setresgid"}) {
    const uint64_t id = std::string_view(name) == "setresuid" ? decoderUser.uid : decoderUser.gid;
    if (!decoderUser.found) filter.Kill(name);
    for (unsigned arg = 0; decoderUser.found && arg < 3; ++arg)
      filter.KillWhen(name, {Arg(arg, SCMP_CMP_NE, id)});
  }
  filter.Kill("execve");
  return filter.Load(error);
}

}  // namespace

FoundTool FindTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::pair<std::string, std::string> key{name, path != nullptr ? path : std::string("\0", 1)};
  auto& kept = KeptTools();
  struct stat now;
  if (const auto known = kept.find(key); known != kept.end()) {
    if (stat(known->second.found.path.c_str(), &now) == 0 && SameFile(now, known->second.identity))
      return known->second.found;
    kept.erase(known);
  }
  FoundTool found;
  found.path = FindOnPath(name);
  if (found.path.empty() || stat(found.path.c_str(), &now) != 0) return {};
  found.interpreter = ElfInterpreter(found.path);
  kept[key] = {found, now};
  return found;
}

SandboxResult EnterServerSandbox(const std::string& workDir, const std::string& privateDir) {
  // The user database may be asked through a socket (nscd), which the server's filter forbids.
  LookUpDecoderUser();
  SandboxResult result;
  result.landlockAbi = LandlockAbi();
  Landlock landlock(result.landlockAbi);
  // Archives may lie anywhere a DOS path can name, and a decoder's tool is started from wherever
  // PATH finds it: everything may be read and executed, nothing written but where members go.
  landlock.Allow("/", kFsReadFile | kFsReadDir | kFsExecute);
  landlock.Allow("/dev/null", kFsReadFile | kFsWriteFile);
  constexpr uint64_t kWrite = kFsReadFile | kFsWriteFile | kFsReadDir | kFsRemoveDir | kFsRemoveFile |
                              kFsMakeDir | kFsMakeReg | kFsMakeSym | kFsRefer | kFsTruncate;
  if (privateDir.empty()) {
    landlock.Allow(workDir, kWrite);
  } else {
    // Members come back over the channel: the program's directory, searched first for archivers
    // by the nightly job, is not the server's to write. Only its own private directory is, and that
    // directory may go at the end (a remove in its parent).
    landlock.Allow(workDir, kFsReadFile | kFsReadDir | kFsRemoveDir);
    landlock.Allow(privateDir, kWrite);
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    result.error = std::string("no new privileges: ") + std::strerror(errno);
    return result;
  }
  // A decoder's tool runs as the same user: the server's descriptors are not to be reopened
  // through /proc/<pid>/fd.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (result.landlockAbi > 0 && !landlock.Restrict(result.error)) return result;
  // The bounding set only limits what an exec gains, and the server execs nothing: what its
  // zygote would drop from it one by one goes here once (where the server may, as root), all but
  // CAP_DAC_READ_SEARCH, which a decoder forked here for an upload only root may read raises as
  // inheritable for its tool (the kernel allows that only within the bounding set).
  for (cap_value_t cap = 0, bound; (bound = cap_get_bound(cap)) >= 0; ++cap)
    if (bound == 1 && cap != CAP_DAC_READ_SEARCH) cap_drop_bound(cap);
  if (!KeepServerCapabilities(result.error)) return result;
  if (!LoadServerSeccomp(result.error)) return result;
  result.ok = true;
  return result;
}

void ForgetNoLandlockNotice() { noticeGiven = false; }

void PrepareDecoderFilters() {
  for (const DecoderFilter which : {DecoderFilter::kCommon, DecoderFilter::kFinal, DecoderFilter::kTool}) {
    SeccompFilter filter;
    AddDecoderRules(filter, which);
    std::vector<sock_filter> program = filter.Export();
    if (!program.empty()) PreparedFilters()[which] = std::move(program);
  }
}

void PrepareDecoderUser() { LookUpDecoderUser(); }

bool DecoderUserIds(uid_t& uid, gid_t& gid) {
  LookUpDecoderUser();
  uid = decoderUser.uid;
  gid = decoderUser.gid;
  return decoderUser.found;
}

bool ToolMustReadPastModes(const SandboxRules& rules) {
  LookUpDecoderUser();
  if (!decoderUser.found || geteuid() != 0 || rules.toolName.empty() || rules.archiveFd < 0 ||
      LandlockAbi() <= 0)
    return false;
  struct stat handed {};
  if (fstat(rules.archiveFd, &handed) != 0 || !S_ISREG(handed.st_mode) ||
      static_cast<uint64_t>(handed.st_size) <= kDecoderFileBytes)
    return false;
  // The path as the kernel walks it for the tool, links followed: each directory on it searched.
  char* const real = realpath(rules.archivePath.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string path = real;
  std::free(real);
  const auto userMay = [](const struct stat& st, mode_t forOwner, mode_t forGroup, mode_t forOthers) {
    if (st.st_uid == decoderUser.uid) return (st.st_mode & forOwner) != 0;
    if (st.st_gid == decoderUser.gid) return (st.st_mode & forGroup) != 0;
    return (st.st_mode & forOthers) != 0;
  };
  // Another file at the path than the one handed: the tool is not to read past its modes.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || named.st_dev != handed.st_dev || named.st_ino != handed.st_ino)
    return false;
  struct stat dir {};
  for (size_t slash = 0; slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &dir) != 0) return false;
    if (!userMay(dir, S_IXUSR, S_IXGRP, S_IXOTH)) return true;
  }
  return !userMay(named, S_IRUSR, S_IRGRP, S_IROTH);
}

int LandlockAbi() {
  const ArchiverSeams& seams = Seams();
  return seams.landlockAbi ? seams.landlockAbi() : KernelLandlockAbi();
}

bool FirstNoticeOfNoLandlock() {
  if (noticeGiven || LandlockAbi() > 0) return false;
  noticeGiven = true;
  return true;
}

bool SandboxEntered() { return sandboxEntered; }
bool SandboxAddedTimeZone() { return timeZoneAdded; }
int PinnedToolFd() { return pinnedToolFd; }
const std::string& PinnedToolName() { return pinnedToolName; }

// The programs have no seams: only the test program defines this strongly.
__attribute__((weak)) const ArchiverSeams* CurrentArchiverSeams() { return nullptr; }

namespace {

SandboxResult EnterArchiveFreeRules(int privateDirFd, bool keepReadSearch) {
  SandboxResult& zygote = ZygoteResult();
  if (zygoteEntered) return zygote;
  zygoteEntered = true;
  zygote = {};
  zygote.landlockAbi = LandlockAbi();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    zygote.error = std::string("no new privileges: ") + std::strerror(errno);
    return zygote;
  }
  rlimit space{};
  getrlimit(RLIMIT_AS, &space);
  const uint64_t limit = MappedBytes() + kAddressSpaceHeadroomBytes;
  if (space.rlim_max == RLIM_INFINITY || limit < space.rlim_max) space.rlim_max = limit;
  space.rlim_cur = space.rlim_max;
  if (setrlimit(RLIMIT_AS, &space) != 0) {
    zygote.error = std::string("address-space limit: ") + std::strerror(errno);
    return zygote;
  }
  // No file it or its tool writes grows past the most a decoder has reason to write; the tool's
  // own, lower soft limit says when it wrote past a member's first part. Past it a write fails.
  rlimit fileSize{};
  getrlimit(RLIMIT_FSIZE, &fileSize);
  if (fileSize.rlim_max == RLIM_INFINITY || kDecoderFileBytes < fileSize.rlim_max)
    fileSize.rlim_max = kDecoderFileBytes;
  fileSize.rlim_cur = std::min(fileSize.rlim_cur, fileSize.rlim_max);
  if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) {
    zygote.error = std::string("file-size limit: ") + std::strerror(errno);
    return zygote;
  }
  signal(SIGXFSZ, SIG_IGN);
  // Its tool, which runs as the same user, must not reach the decoder's pipes through
  // /proc/<pid>/fd (its result pipe least of all): that takes a process that may be traced.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    zygote.error = std::string("not dumpable: ") + std::strerror(errno);
    return zygote;
  }
  // Before the filter, which forbids changes of user and capset.
  if (!BecomeDecoderUser(privateDirFd, zygote.error)) return zygote;
  if (!DropCapabilities(zygote.error, keepReadSearch)) return zygote;
  // The first of two layers: where anything may be written, made, removed or truncated (the
  // private directory and /dev/null alone), no network, and no signal or abstract socket that
  // leaves the sandbox. What may be read and executed needs the archive's kind and its tool: each
  // decoder's own layer rules on that (EnterSandbox).
  if (zygote.landlockAbi > 0) {
    HoldPath("/dev/null");
    for (const char* path : kLibraryPaths) HoldPath(path);
    Landlock writes(zygote.landlockAbi, ~(kFsReadFile | kFsReadDir | kFsExecute));
    AllowPrivate(writes, privateDirFd);
    if (!writes.Restrict(zygote.error)) return zygote;
  }
  if (!LoadSeccomp(DecoderFilter::kCommon, zygote.error)) return zygote;
  // Parsed now, the zone EnterSandbox names where the job's environment has none is taken from
  // the C library's memory of its last parse.
  if (std::getenv("TZ") == nullptr && setenv("TZ", kSandboxTimeZone + 3, 0) == 0) {
    tzset();
    unsetenv("TZ");
  }
  zygote.ok = true;
  return zygote;
}

}  // namespace

SandboxResult EnterZygoteSandbox(int privateDirFd) { return EnterArchiveFreeRules(privateDirFd, false); }

std::vector<int> HeldRuleDescriptors() {
  std::vector<int> fds;
  for (const HeldPath& held : HeldPaths()) fds.push_back(held.fd);
  return fds;
}

SandboxResult EnterBytesSandbox() {
  SandboxResult result;
  result.landlockAbi = LandlockAbi();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    result.error = std::string("no new privileges: ") + std::strerror(errno);
    return result;
  }
  if (!BecomeDecoderUser(-1, result.error)) return result;
  cap_t none = cap_init();
  const bool dropped = none != nullptr && cap_set_proc(none) == 0;
  if (none != nullptr) cap_free(none);
  if (!dropped) {
    result.error = std::string("capabilities: ") + std::strerror(errno);
    return result;
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  const unsigned cpuSeconds = Seams().cpuSeconds != 0 ? Seams().cpuSeconds : kDecoderCpuSeconds;
  if (!LimitProcessorTime(cpuSeconds, result.error)) return result;
  rlimit space{};
  getrlimit(RLIMIT_AS, &space);
  const uint64_t limit = MappedBytes() + kAddressSpaceHeadroomBytes;
  if (space.rlim_max == RLIM_INFINITY || limit < space.rlim_max) space.rlim_max = limit;
  space.rlim_cur = space.rlim_max;
  const rlimit noFiles{0, 0};
  if (setrlimit(RLIMIT_AS, &space) != 0 || setrlimit(RLIMIT_FSIZE, &noFiles) != 0) {
    result.error = std::string("limits: ") + std::strerror(errno);
    return result;
  }
  // No path at all: what it reads it was given open.
  Landlock landlock(result.landlockAbi);
  if (result.landlockAbi > 0 && !landlock.Restrict(result.error)) return result;
  if (!LoadSeccomp(DecoderFilter::kCommon, result.error) || !LoadSeccomp(DecoderFilter::kTool, result.error))
    return result;
  result.ok = true;
  return result;
}

namespace {

// The archive as the decoder has it: handed open (read through that descriptor by the readers in
// the process), and the path its tool is given: the job's, or the copy made of it.
int archiveFd = -1;
std::string archiveInSandbox;
std::string archiveGiven;
// The private directory a copy would go to, until the tool's path has been chosen (-1 after, or
// where no tool is pinned): most archives are read in the process alone, and need neither.
int toolsPathUnchosenIn = -1;
constexpr const char* kArchiveCopyName = "archive.copy";

// Copies what fd holds, at most kDecoderFileBytes, into a new file name in dirFd; false when it
// is longer or cannot be copied.
bool CopyArchive(int fd, int dirFd, const char* name) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kDecoderFileBytes)
    return false;
  unlinkat(dirFd, name, 0);
  const int copy = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (copy < 0) return false;
  std::vector<char> buffer(1 << 16);
  bool copied = true;
  for (off_t at = 0; copied;) {
    const ssize_t got = platform::PreadRetried(fd, buffer.data(), buffer.size(), at);
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = platform::WriteRetried(copy, buffer.data(), static_cast<size_t>(got)) == got;
    at += got;
  }
  copied = close(copy) == 0 && copied;
  if (!copied) unlinkat(dirFd, name, 0);
  return copied;
}

// The path a tool reads the archive by, once every rule holds: the job's where the decoder's user
// may open it and it is still the file handed open; else a copy of the handed file's bytes,
// unparsed, in the private directory (an upload of another user's, mode 0600, or in a directory
// others cannot search), named from there, the decoder's working directory. An upload too long to
// copy keeps the job's path, which its tool then cannot open.
void ChooseToolsPath(int privateDirFd) {
  struct stat handed {};
  struct stat named {};
  const int fd = open(archiveGiven.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const bool same = fd >= 0 && fstat(fd, &named) == 0 && fstat(archiveFd, &handed) == 0 &&
                    named.st_dev == handed.st_dev && named.st_ino == handed.st_ino;
  if (fd >= 0) close(fd);
  if (same || privateDirFd < 0) return;
  if (CopyArchive(archiveFd, privateDirFd, kArchiveCopyName) && fchdir(privateDirFd) == 0)
    archiveInSandbox = std::string("./") + kArchiveCopyName;
}

}  // namespace

const std::string& ArchiveInSandbox(const std::string& given) {
  if (!sandboxEntered || given != archiveGiven) return given;
  if (toolsPathUnchosenIn >= 0) {
    const int privateDirFd = toolsPathUnchosenIn;
    toolsPathUnchosenIn = -1;
    ChooseToolsPath(privateDirFd);
  }
  return archiveInSandbox;
}

const char* ArchiveCopyBeside(const std::string& path) {
  return sandboxEntered && archiveInSandbox != archiveGiven && path == archiveInSandbox ? kArchiveCopyName
                                                                                        : nullptr;
}

int OpenArchive(const std::string& path) {
  if (sandboxEntered && archiveFd >= 0 && (path == archiveGiven || path == archiveInSandbox))
    return fcntl(archiveFd, F_DUPFD_CLOEXEC, 0);
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

SandboxResult EnterSandbox(const SandboxRules& rules) {
  SandboxResult result;
  result.landlockAbi = LandlockAbi();
  if (const SandboxResult zygote = EnterArchiveFreeRules(rules.privateDirFd, rules.toolReadsPastModes);
      !zygote.ok) {
    result.error = zygote.error;
    return result;
  }
  // Per process, so each decoder has all of it, whatever the zygote it was forked from has used.
  const unsigned cpuSeconds = Seams().cpuSeconds != 0 ? Seams().cpuSeconds : kDecoderCpuSeconds;
  if (!LimitProcessorTime(cpuSeconds, result.error)) return result;
  // The tool is pinned by a descriptor at the top of the descriptor range, which the limit below
  // keeps anything else from taking; for a kind without a tool, the limit keeps that number empty.
  const int pinAt = PinnedToolNumber();
  int toolFd = -1;
  FoundTool found;
  if (!rules.toolName.empty()) {
    found = rules.toolPath.empty() ? FindTool(rules.toolName) : FoundTool{rules.toolPath, rules.toolInterpreter};
    const int opened = rules.toolFd >= 0    ? fcntl(rules.toolFd, F_DUPFD_CLOEXEC, 0)
                       : found.path.empty() ? -1
                                            : open(found.path.c_str(), O_PATH | O_CLOEXEC);
    if (opened >= 0 && pinAt > 16 && dup3(opened, pinAt, O_CLOEXEC) == pinAt) toolFd = pinAt;
    if (opened >= 0) close(opened);
    // The decoder's own copy, handed to it; the pin stands for it now.
    if (rules.toolFd >= 0 && rules.toolFd != pinAt) close(rules.toolFd);
    // A tool that is not there is reported when it is to be started, as without the sandbox.
  }
  // The second layer: what may be read and executed. The archive is read through the descriptor
  // it came as; only a tool, which is given a path, needs that path.
  Landlock landlock(result.landlockAbi);
  AllowPrivate(landlock, rules.privateDirFd);
  if (toolFd >= 0) {
    AllowLibraries(landlock);
    // By the pinned descriptor: its path may lie where the decoders' user may not search.
    if (const int rule = fcntl(toolFd, F_DUPFD_CLOEXEC, 0); rule >= 0)
      landlock.AllowOpened(rule, kFsReadFile | kFsExecute);
    if (!found.interpreter.empty()) landlock.Allow(found.interpreter, kFsReadFile | kFsExecute);
    // Unar's library ends it when it cannot name its user, which it looks up as it starts (by
    // uid, through the C library alone: no variable of the environment stands in). What it gives
    // is kept only where the archive's CRC says, which no one knows of this file. The C library
    // does without the name service's configuration: files is its default.
    if (rules.toolName == "unar") landlock.Allow("/etc/passwd", kFsReadFile);
    landlock.Allow(rules.archivePath, kFsReadFile);
    // Its path may lie where this process, its capability not effective, may not search: the rule
    // is made on the file handed, which holds for it by any path.
    if (rules.toolReadsPastModes && rules.archiveFd >= 0)
      if (const int rule = fcntl(rules.archiveFd, F_DUPFD_CLOEXEC, 0); rule >= 0)
        landlock.AllowOpened(rule, kFsReadFile);
  }
  const rlimit below{static_cast<rlim_t>(pinAt), static_cast<rlim_t>(pinAt)};
  if (setrlimit(RLIMIT_NOFILE, &below) != 0) {
    result.error = std::string("descriptor limit: ") + std::strerror(errno);
    return result;
  }
  pinnedToolFd = toolFd;
  pinnedToolName = toolFd >= 0 ? rules.toolName : "";

  // Libarchive converts each ZIP entry's DOS time through the C library, which, with TZ unset,
  // opens /etc/localtime for every one; Landlock refuses it, so the decoder has always worked in
  // UTC. Named, UTC is taken once and never looked for again. No member's time is used.
  if (std::getenv("TZ") == nullptr && setenv("TZ", kSandboxTimeZone + 3, 0) == 0) {
    timeZoneAdded = true;
    tzset();
  }

  if (result.landlockAbi > 0 && !landlock.Restrict(result.error)) return result;
  // Its layer holds: the paths held for it are no longer needed.
  for (const HeldPath& held : HeldPaths()) close(held.fd);
  HeldPaths().clear();
  if (!LoadSeccomp(DecoderFilter::kFinal, result.error)) return result;
  // A decoder with no tool to start starts no process either: it is one process, whatever it
  // reads.
  if (toolFd < 0 && !LoadSeccomp(DecoderFilter::kTool, result.error)) return result;
  archiveFd = rules.archiveFd;
  archiveGiven = rules.archivePath;
  archiveInSandbox = rules.archivePath;
  toolsPathUnchosenIn = toolFd >= 0 && archiveFd >= 0 ? rules.privateDirFd : -1;
  sandboxEntered = true;
  result.ok = true;
  return result;
}

int StartPinnedTool(char* const* argv, char* const* envp, const std::function<void()>& prepare) {
  if (pinnedToolFd < 0) return -1;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prepare();
  std::string error;
  if (!LoadSeccomp(DecoderFilter::kTool, error)) _exit(127);
  syscall(SYS_execveat, pinnedToolFd, kEmptyPath, argv, envp, AT_EMPTY_PATH);
  _exit(127);
}

}  // namespace archivers
