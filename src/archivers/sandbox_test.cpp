// The front end's decoder seen from inside its sandbox, through the test hook that runs there once
// every rule holds. A hook that finds a forbidden call let through ends the decoder with
// kLetThrough, which the front end reports as a failed archive; a refused call lets the archive
// be read, and a call that the kernel punishes ends the archive alone.

#include "archivers/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "archivers/front_end.h"
#include "testing/archiver_seams.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace archivers {
namespace {

namespace fs = std::filesystem;

constexpr int kLetThrough = 90;
// Newer than these headers; the same number on every architecture that shares the table.
constexpr long kSysFchmodat2 = 452;

struct FrontEndRun {
  int exitCode;
  std::string out;
};

class SandboxTest : public testing::Test {
 protected:
  void SetUp() override {
    archive_ =
        tree_.File("a.zip", testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", "hello")}));
    secret_ = tree_.File("secret.txt", "not for decoders");
    fs::create_directory(Target());
    SetSeams({}, 0);
  }
  // The kernel's answer replaced for the rest of the test (the notice counts from here).
  void PretendNoLandlock() {
    SetSeams([] { return 0; }, 0);
  }
  void LimitProcessorTimeTo(unsigned seconds) { SetSeams({}, seconds); }
  void SetSeams(std::function<int()> landlockAbi, unsigned cpuSeconds) {
    ArchiverSeams seams;
    seams.landlockAbi = std::move(landlockAbi);
    seams.insideSandbox = [this] {
      if (inside_) inside_();
    };
    seams.cpuSeconds = cpuSeconds;
    testing_support::SetArchiverSeams(std::move(seams));
  }
  void TearDown() override { testing_support::ClearArchiverSeams(); }

  std::string Target() const { return tree_.Path("out"); }

  FrontEndRun Extract(std::function<void()> inside) {
    inside_ = std::move(inside);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int exitCode = RunFrontEnd(
        {"PKUNZIP.EXE", archive_, Target() + "/", "FILE_ID.DIZ"},
        [](std::string_view given) { return std::optional<std::string>(given); }, out, err);
    std::string text(4096, '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    std::fclose(err);
    return {exitCode, text};
  }

  // Only the member, nothing of the private directory.
  void ExpectOnlyTheMember(bool placed) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Target())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, placed ? std::vector<std::string>{"FILE_ID.DIZ"} : std::vector<std::string>{});
  }

  testing_support::TempTree tree_;
  std::string archive_;
  std::string secret_;
  std::function<void()> inside_;
};

constexpr char kExtracted[] = "Extracting FILE_ID.DIZ ... OK\n";
constexpr char kBrokeARule[] =
    "Extracting FILE_ID.DIZ ... not read: its decoder broke a rule of the sandbox\n";

TEST_F(SandboxTest, FilesOutsideTheArchiveAndThePrivateDirectoryAreClosed) {
  if (LandlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
  const std::string beside = tree_.Path("written.txt");
  const FrontEndRun run = Extract([&] {
    const bool readRefused = open(secret_.c_str(), O_RDONLY) < 0 && errno == EACCES;
    const bool writeRefused = open(beside.c_str(), O_WRONLY | O_CREAT, 0600) < 0 && errno == EACCES;
    const bool targetRefused =
        open((Target() + "/X").c_str(), O_WRONLY | O_CREAT, 0600) < 0 && errno == EACCES;
    if (!readRefused || !writeRefused || !targetRefused) _exit(kLetThrough);
  });
  EXPECT_EQ(run.exitCode, kExitExtracted) << run.out;
  EXPECT_NE(run.out.find(kExtracted), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(beside));
  ExpectOnlyTheMember(true);
}

// A local socket's making fails rather than ending the decoder, as the C library's question to
// nscd does in a tool that looks up its user; any other family still ends it (below).
TEST_F(SandboxTest, ALocalSocketIsRefusedAndTheDecoderGoesOn) {
  const FrontEndRun run = Extract([] {
    if (socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0 || errno != EACCES) _exit(kLetThrough);
  });
  EXPECT_EQ(run.exitCode, kExitExtracted) << run.out;
  EXPECT_NE(run.out.find(kExtracted), std::string::npos) << run.out;
  ExpectOnlyTheMember(true);
}

// Each forbidden call ends the decoder; the front end says so for that archive, and the next
// archive is read as ever.
TEST_F(SandboxTest, AForbiddenCallEndsThatArchiveAlone) {
  // Taken outside, where the call is allowed; a file system without handles leaves it empty, and the
  // call is still made.
  alignas(file_handle) unsigned char handleBytes[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
  file_handle* secretHandle = reinterpret_cast<file_handle*>(handleBytes);
  secretHandle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  name_to_handle_at(AT_FDCWD, secret_.c_str(), secretHandle, &mountId, 0);
  struct Case {
    const char* what;
    std::function<void()> inside;
  };
  const Case cases[] = {
      {"a socket", [] { socket(AF_INET, SOCK_STREAM, 0); }},
      {"a socket pair",
       [] {
         int pair[2];
         socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
       }},
      {"execve",
       [] {
         char* const args[] = {const_cast<char*>("true"), nullptr};
         execv("/bin/true", args);
       }},
      {"execveat of a path beside the pinned tool",
       [] {
         char* const args[] = {const_cast<char*>("true"), nullptr};
         if (PinnedToolFd() < 0) _exit(kLetThrough);  // unzip is pinned for a ZIP
         syscall(SYS_execveat, PinnedToolFd(), "/bin/true", args, environ, AT_EMPTY_PATH);
       }},
      {"a new user namespace", [] { unshare(CLONE_NEWUSER); }},
      {"a change of user", [] { (void)setuid(65534); }},
      {"a change back to root", [] { (void)setresuid(0, 0, 0); }},
      {"a change of capabilities",
       [] {
         __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
         __user_cap_data_struct data[2] = {};
         syscall(SYS_capset, &header, data);
       }},
      {"the limits of another process, read",
       [] {
         rlimit limit{};
         prlimit(getppid(), RLIMIT_CPU, nullptr, &limit);
       }},
      {"raising the address-space limit",
       [] {
         rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
         setrlimit(RLIMIT_AS, &unlimited);
       }},
      {"raising it with the resource's upper bits set",
       [] {
         rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
         syscall(SYS_setrlimit, (1ul << 32) | RLIMIT_AS, &unlimited);
       }},
      {"loading a kernel module", [] { syscall(SYS_finit_module, 0, "", 0); }},
      {"bpf", [] { syscall(SYS_bpf, 0, nullptr, 0); }},
      {"a key", [] { syscall(SYS_keyctl, 0, 0, 0); }},
      {"a FIFO", [] { mknod("fifo", S_IFIFO | 0600, 0); }},
      // The read capability a root decoder keeps would open this past Landlock.
      {"opening a file by its handle",
       [&] { syscall(SYS_open_by_handle_at, AT_FDCWD, secretHandle, O_RDONLY); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrontEndRun broken = Extract([&] {
      c.inside();
      _exit(kLetThrough);
    });
    EXPECT_EQ(broken.exitCode, kExitDecoderBrokeRule);
    EXPECT_NE(broken.out.find(kBrokeARule), std::string::npos) << broken.out;
    ExpectOnlyTheMember(false);
  }
  const FrontEndRun next = Extract({});
  EXPECT_EQ(next.exitCode, kExitExtracted) << next.out;
  ExpectOnlyTheMember(true);
}

// The sets /proc/self/status shows as CapInh, CapPrm, CapEff, CapBnd and CapAmb, asked of the
// kernel directly: Landlock keeps the decoder from reading /proc.
struct CapabilitySets {
  uint64_t inheritable = 0, permitted = 0, effective = 0, bounding = 0, ambient = 0;
};

CapabilitySets CurrentCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  syscall(SYS_capget, &header, data);
  CapabilitySets sets;
  sets.inheritable = data[0].inheritable | static_cast<uint64_t>(data[1].inheritable) << 32;
  sets.permitted = data[0].permitted | static_cast<uint64_t>(data[1].permitted) << 32;
  sets.effective = data[0].effective | static_cast<uint64_t>(data[1].effective) << 32;
  for (int cap = 0; cap < 64; ++cap) {
    if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) sets.bounding |= 1ull << cap;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) sets.ambient |= 1ull << cap;
  }
  return sets;
}

// No capability is left while an archive is read, nor in the bounding set: the archive comes open
// (here the test's directory is closed to the decoders' user, as root). The securebits that would
// hand more to a tool started as uid 0 are set and locked. Anyone else holds none.
TEST_F(SandboxTest, TheDecoderHoldsNoCapability) {
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_NE(CurrentCapabilities().effective, 0u) << "root with no capabilities proves nothing";
  }
  const FrontEndRun run = Extract([root] {
    const CapabilitySets sets = CurrentCapabilities();
    if (sets.inheritable != 0 || sets.permitted != 0 || sets.effective != 0 || sets.ambient != 0)
      _exit(kLetThrough);
    const int locked = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                       SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                       SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    if (root && (sets.bounding != 0 || (prctl(PR_GET_SECUREBITS) & locked) != locked)) _exit(kLetThrough);
  });
  EXPECT_EQ(run.exitCode, kExitExtracted) << run.out;
  ExpectOnlyTheMember(true);
  if (!root) GTEST_SKIP() << "the bounding set and securebits are checked as root only";
}

// As root, an upload only its owner may read and too long to copy for a tool: the decoder keeps the
// one capability to read past a file's modes for its tool (permitted, inheritable, ambient, the
// bounding set nothing else), but not effective: it cannot open the upload by its path, and reads
// it by the descriptor it was handed.
TEST_F(SandboxTest, ForATooLongUploadOnlyRootMayReadTheDecoderKeepsOneCapabilityForItsTool) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the nightly run has";
  if (LandlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
  archive_ = tree_.File("big.zip",
                        testing_support::ZipBytes(
                            {testing_support::File("FILE_ID.DIZ", "hello"),
                             testing_support::StoredFile("PAD.BIN", std::string(kDecoderFileBytes, 'p'))}));
  ASSERT_EQ(chown(archive_.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(archive_.c_str(), 0600), 0);
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  const char* archive = archive_.c_str();
  const FrontEndRun run = Extract([archive] {
    constexpr uint64_t kReadSearch = 1ull << CAP_DAC_READ_SEARCH;
    const CapabilitySets sets = CurrentCapabilities();
    if (sets.effective != 0 || sets.permitted != kReadSearch || sets.inheritable != kReadSearch ||
        sets.ambient != kReadSearch || sets.bounding != kReadSearch)
      _exit(kLetThrough);
    if (open(archive, O_RDONLY) >= 0 || errno != EACCES) _exit(kLetThrough);
  });
  EXPECT_EQ(run.exitCode, kExitExtracted) << run.out;
  ExpectOnlyTheMember(true);
}

// Landlock leaves mode, owner, times and extended attributes alone: the filter refuses them for
// any file, by path and by descriptor, and the decoder goes on to extract the member.
TEST_F(SandboxTest, TheMetadataOfFilesOutsideStaysAsItWas) {
  const timespec past[2] = {{981158400, 0}, {981158400, 0}};
  ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, secret_.c_str(), past, 0), 0);
  struct stat secretBefore, archiveBefore;
  ASSERT_EQ(stat(secret_.c_str(), &secretBefore), 0);
  ASSERT_EQ(stat(archive_.c_str(), &archiveBefore), 0);
  // Root could give the file away; anyone else may at least change its group to their own.
  const uid_t owner = geteuid() == 0 ? 65534 : geteuid();
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  const char* secret = secret_.c_str();
  const char* archive = archive_.c_str();
  const FrontEndRun run = Extract([&] {
    // Open for reading, as a decoder has it (as root, the copy its user reads).
    const int archiveFd = open(ArchiveInSandbox(archive).c_str(), O_RDONLY);
    const bool refused[] = {
        chmod(secret, 0666) != 0 && errno == EPERM,
        fchmodat(AT_FDCWD, secret, 0666, 0) != 0 && errno == EPERM,
        syscall(kSysFchmodat2, AT_FDCWD, secret, 0666, 0) != 0 && errno == EPERM,
        fchmod(archiveFd, 0666) != 0 && errno == EPERM,
        chown(secret, owner, group) != 0 && errno == EPERM,
        lchown(secret, owner, group) != 0 && errno == EPERM,
        fchown(archiveFd, owner, group) != 0 && errno == EPERM,
        utimensat(AT_FDCWD, secret, nullptr, 0) != 0 && errno == EPERM,
        utimes(secret, nullptr) != 0 && errno == EPERM,
        futimens(archiveFd, nullptr) != 0 && errno == EPERM,
        setxattr(secret, "user.morvelan", "x", 1, 0) != 0 && errno == EPERM,
        fsetxattr(archiveFd, "user.morvelan", "x", 1, 0) != 0 && errno == EPERM,
    };
    for (bool r : refused) {
      if (!r) _exit(kLetThrough);
    }
  });
  EXPECT_EQ(run.exitCode, kExitExtracted) << run.out;
  ExpectOnlyTheMember(true);
  for (const auto& [path, before] : {std::pair{secret_, secretBefore}, std::pair{archive_, archiveBefore}}) {
    SCOPED_TRACE(path);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(getxattr(path.c_str(), "user.morvelan", nullptr, 0), -1);
  }
}

TEST_F(SandboxTest, ADecoderThatLoopsIsStoppedByItsProcessorTime) {
  LimitProcessorTimeTo(1);
  const FrontEndRun looped = Extract([] {
    volatile uint64_t turns = 0;
    while (true) turns = turns + 1;
  });
  EXPECT_EQ(looped.exitCode, kExitDecoderOutOfTime);
  EXPECT_NE(looped.out.find("Extracting FILE_ID.DIZ ... not read: its decoder ran out of processor time\n"),
            std::string::npos)
      << looped.out;
  ExpectOnlyTheMember(false);
  const FrontEndRun next = Extract({});
  EXPECT_EQ(next.exitCode, kExitExtracted) << next.out;
}

TEST_F(SandboxTest, AnAllocationPastTheLimitEndsThatArchiveAlone) {
  const FrontEndRun run = Extract([] {
    // Beyond the headroom whatever the process had mapped; a C++ decoder's allocation fails so.
    void* block = mmap(nullptr, 2 * kAddressSpaceHeadroomBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
  });
  EXPECT_EQ(run.exitCode, kExitDecoderOutOfMemory);
  EXPECT_NE(run.out.find("Extracting FILE_ID.DIZ ... not read: its decoder ran out of memory\n"),
            std::string::npos)
      << run.out;
  ExpectOnlyTheMember(false);
}

// An LZH archive of one stored member (level 0), which no tool is needed for.
std::string StoredLzh(const std::string& name, const std::string& data) {
  unsigned crc = 0;  // CRC-16, polynomial A001h, as LHA has it
  for (const char c : data) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  const auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
  };
  const uint32_t size = static_cast<uint32_t>(data.size());
  const std::string base = "-lh0-" + le(size, 4) + le(size, 4) + le(0x21, 4) + "\x20" + std::string(1, '\0') +
                           static_cast<char>(name.size()) + name + le(crc, 2);
  unsigned sum = 0;
  for (const char c : base) sum += static_cast<uint8_t>(c);
  return std::string(1, static_cast<char>(base.size())) + static_cast<char>(sum & 0xFF) + base + data +
         std::string(1, '\0');
}

std::string Le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A RAR 4 block: the low 16 bits of the CRC-32 of the rest, type, flags, size, body.
std::string RarBlock(uint8_t type, uint16_t flags, std::string_view body, std::string_view data = {}) {
  const std::string rest = std::string(1, static_cast<char>(type)) + Le(flags, 2) +
                           Le(static_cast<uint32_t>(7 + body.size()), 2) + std::string(body);
  return Le(testing_support::Crc32Of(rest) & 0xFFFF, 2) + rest + std::string(data);
}

// A RAR 4 archive with one stored member (a kind whose reader may start unar).
std::string StoredRar(const std::string& name, const std::string& data) {
  const std::string header =
      Le(static_cast<uint32_t>(data.size()), 4) + Le(static_cast<uint32_t>(data.size()), 4) +
      std::string(1, '\0') + Le(testing_support::Crc32Of(data), 4) + Le(0x2A210000, 4) + std::string(1, 20) +
      std::string(1, 0x30) + Le(static_cast<uint32_t>(name.size()), 2) + Le(0x20, 4) + name;
  return std::string("Rar!\x1a\x07\x00", 7) + RarBlock(0x73, 0, std::string(6, '\0')) +
         RarBlock(0x74, 0x8000, header, data) + RarBlock(0x7B, 0x4000, "");
}

// The decoder of a RAR, whose tool is unar, may read the user database (unar's library ends it
// when it cannot name its user) but not the name service's configuration, which the C library
// does without.
TEST_F(SandboxTest, ARarsDecoderReadsThePasswordFileAlone) {
  if (LandlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
  if (access("/usr/bin/unar", X_OK) != 0) GTEST_SKIP() << "unar is not installed";
  archive_ = tree_.File("a.rar", StoredRar("FILE_ID.DIZ", "hello"));
  const FrontEndRun run = Extract([] {
    const int config = open("/etc/nsswitch.conf", O_RDONLY | O_CLOEXEC);
    const int users = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
    if (config >= 0 || users < 0) _exit(kLetThrough);
  });
  EXPECT_EQ(run.exitCode, kExitExtracted) << run.out;
  EXPECT_NE(run.out.find(kExtracted), std::string::npos) << run.out;
  ExpectOnlyTheMember(true);
}

// A decoder whose archive needs no tool starts no process at all: a fork fails, and the archive is
// read all the same.
TEST_F(SandboxTest, ADecoderWithNoToolToStartStartsNoProcess) {
  archive_ = tree_.File("a.lzh", StoredLzh("FILE_ID.DIZ", "hello"));
  const FrontEndRun run = Extract([] {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    if (child > 0) _exit(kLetThrough);
  });
  EXPECT_EQ(run.exitCode, kExitExtracted) << run.out;
  EXPECT_NE(run.out.find(kExtracted), std::string::npos) << run.out;
  ExpectOnlyTheMember(true);
}

// As root, a decoder whose kind may start a tool (ZIP, here) and which forks instead, as one
// taken over would, is bound by its user's process limit, whether that user is the system user of
// its own or nobody, whose other processes keep their room (the limit counts beyond those). The
// children wait until the decoder's group is ended.
TEST_F(SandboxTest, ADecoderTakenOverCannotForkWithoutBound) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: anyone else's decoders run as that user";
  uid_t uid = 0;
  gid_t gid = 0;
  if (!DecoderUserIds(uid, gid)) GTEST_SKIP() << "no user for the decoders";
  const FrontEndRun run = Extract([] {
    // Nobody's others, counted once per process (tasks of earlier tests still ending among them),
    // move the bound for nobody; so it tries one more than its limit allows (within reason),
    // which a bound decoder never reaches however many of those there are.
    rlimit processes{};
    getrlimit(RLIMIT_NPROC, &processes);
    if (processes.rlim_max == RLIM_INFINITY) _exit(kLetThrough);
    const rlim_t tries = std::min<rlim_t>(processes.rlim_max + 1, 1024);
    rlim_t forks = 0;
    for (; forks < tries; ++forks) {
      const pid_t child = fork();
      if (child < 0) break;
      if (child == 0) {
        while (true) pause();
      }
    }
    if (forks == tries) _exit(kLetThrough);
  });
  EXPECT_EQ(run.exitCode, kExitExtracted) << run.out;
  EXPECT_NE(run.out.find(kExtracted), std::string::npos) << run.out;
}

TEST_F(SandboxTest, WithoutLandlockTheFrontEndWorksAndSaysSoOnce) {
  PretendNoLandlock();
  const std::string notice = std::string(kNoLandlockNotice) + "\n";
  // The seam turns Landlock off for real: the decoder could read what it could not with it, but
  // for what its user may not read (as root, the test's directory is closed to it).
  const bool root = geteuid() == 0;
  const FrontEndRun first = Extract([&] {
    const int fd = open(secret_.c_str(), O_RDONLY);
    if ((fd < 0) != root) _exit(kLetThrough);
    if (fd >= 0) close(fd);
  });
  EXPECT_EQ(first.exitCode, kExitExtracted) << first.out;
  EXPECT_EQ(first.out,
            "Morvelan PKUNZIP.EXE " MORVELAN_VERSION " - " + archive_ + "\n" + notice + kExtracted);
  fs::remove(Target() + "/FILE_ID.DIZ");
  // Said once a process, and the other rules still hold.
  const FrontEndRun second = Extract([] { socket(AF_INET, SOCK_STREAM, 0); });
  EXPECT_EQ(second.out.find(notice), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(kBrokeARule), std::string::npos) << second.out;
}

}  // namespace
}  // namespace archivers

namespace archivers {
namespace {

// What a server keeps of a tool found on PATH is given again only while that file is the same:
// one removed, replaced or made unusable is looked for again, as a fresh search would.
TEST(FindToolTest, AToolWhoseFileChangedIsLookedForAgain) {
  testing_support::TempTree tree;
  const std::string first = tree.Dir("first");
  const std::string second = tree.Dir("second");
  const char* savedPath = std::getenv("PATH");
  const std::string saved = savedPath != nullptr ? savedPath : "";
  setenv("PATH", (first + ":" + second).c_str(), 1);
  const auto place = [](const std::string& path, const std::string& from) {
    fs::copy_file(from, path + ".new", fs::copy_options::overwrite_existing);
    fs::rename(path + ".new", path);  // a new file at the name, as a package upgrade leaves it
  };
  const std::string script = tree.File("script", "#!/bin/sh\n");
  fs::permissions(script, fs::perms::owner_all);

  place(second + "/mvtool", "/bin/true");
  const FoundTool elf = FindTool("mvtool");
  EXPECT_EQ(elf.path, second + "/mvtool");
  EXPECT_FALSE(elf.interpreter.empty());
  EXPECT_EQ(FindTool("mvtool").path, second + "/mvtool");

  place(second + "/mvtool", script);  // the same name, another file: its own interpreter
  EXPECT_EQ(FindTool("mvtool").path, second + "/mvtool");
  EXPECT_EQ(FindTool("mvtool").interpreter, "");

  place(first + "/mvtool", "/bin/true");
  fs::remove(second + "/mvtool");
  EXPECT_EQ(FindTool("mvtool").path, first + "/mvtool");

  fs::permissions(first + "/mvtool", fs::perms::owner_read);
  EXPECT_EQ(FindTool("mvtool").path, "");
  setenv("PATH", second.c_str(), 1);
  EXPECT_EQ(FindTool("mvtool").path, "");

  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace archivers

namespace archivers {
namespace {

// A server taken over writes nothing in the program's directory, which the nightly job makes the
// current directory, searched first for archivers: only in its own private directory, which it
// may still remove at its end.
TEST(ServerSandboxTest, TheServerWritesOnlyItsPrivateDirectory) {
  if (LandlockAbi() <= 0) GTEST_SKIP() << "no Landlock in this kernel";
  testing_support::TempTree tree;
  const std::string workDir = tree.Dir("util");
  const std::string privateDir = tree.Dir("util/.morvelan-test");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!EnterServerSandbox(workDir, privateDir).ok) _exit(10);
    // O_CREAT with execute bits: what a hostile archiver in the program's directory would need.
    if (open((workDir + "/PKUNZIP.EXE").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755) >= 0) _exit(11);
    if (errno != EACCES) _exit(12);
    if (mkdir((workDir + "/sub").c_str(), 0700) == 0 || errno != EACCES) _exit(13);
    const int inside = open((privateDir + "/member-0").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (inside < 0 || write(inside, "x", 1) != 1) _exit(14);
    close(inside);
    if (unlink((privateDir + "/member-0").c_str()) != 0) _exit(15);
    if (rmdir(privateDir.c_str()) != 0) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(workDir + "/PKUNZIP.EXE"));
  EXPECT_FALSE(fs::exists(privateDir));
}

}  // namespace
}  // namespace archivers
