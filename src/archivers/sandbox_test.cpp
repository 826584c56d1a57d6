// The front end's decoder seen from inside its sandbox, through the test hook that runs there once
// every rule holds. A hook that finds a forbidden call let through ends the decoder with
// kLetThrough, which the front end reports as a failed archive; a refused call lets the archive
// be read, and a call that the kernel punishes ends the archive alone.

#include "archivers/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "archivers/front_end.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace archivers {
namespace {

namespace fs = std::filesystem;

constexpr int kLetThrough = 90;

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
    SetSandboxSeamsForTests({{}, [this] {
                               if (inside_) inside_();
                             }});
  }
  // The kernel's answer replaced for the rest of the test (the notice counts from here).
  void PretendNoLandlock() {
    SetSandboxSeamsForTests({[] { return 0; },
                             [this] {
                               if (inside_) inside_();
                             }});
  }
  void TearDown() override { SetSandboxSeamsForTests({}); }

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

// Each forbidden call ends the decoder; the front end says so for that archive, and the next
// archive is read as ever.
TEST_F(SandboxTest, AForbiddenCallEndsThatArchiveAlone) {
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
      {"raising the address-space limit",
       [] {
         rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
         setrlimit(RLIMIT_AS, &unlimited);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrontEndRun broken = Extract([&] {
      c.inside();
      _exit(kLetThrough);
    });
    EXPECT_EQ(broken.exitCode, kExitArchiveUnreadable);
    EXPECT_NE(broken.out.find(kBrokeARule), std::string::npos) << broken.out;
    ExpectOnlyTheMember(false);
  }
  const FrontEndRun next = Extract({});
  EXPECT_EQ(next.exitCode, kExitExtracted) << next.out;
  ExpectOnlyTheMember(true);
}

TEST_F(SandboxTest, AnAllocationPastTheLimitEndsThatArchiveAlone) {
  const FrontEndRun run = Extract([] {
    // Beyond the headroom whatever the process had mapped; a C++ decoder's allocation fails so.
    void* block = mmap(nullptr, 2 * kAddressSpaceHeadroomBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
  });
  EXPECT_EQ(run.exitCode, kExitArchiveUnreadable);
  EXPECT_NE(run.out.find("Extracting FILE_ID.DIZ ... not read: its decoder ran out of memory\n"),
            std::string::npos)
      << run.out;
  ExpectOnlyTheMember(false);
}

TEST_F(SandboxTest, WithoutLandlockTheFrontEndWorksAndSaysSoOnce) {
  PretendNoLandlock();
  const std::string notice = std::string(kNoLandlockNotice) + "\n";
  // The seam turns Landlock off for real: the decoder could read what it could not with it.
  const FrontEndRun first = Extract([&] {
    const int fd = open(secret_.c_str(), O_RDONLY);
    if (fd < 0) _exit(kLetThrough);
    close(fd);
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
