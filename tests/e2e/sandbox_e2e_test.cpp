// The built front end with a stand-in decoding tool (morvelan_tool_probe, on PATH as "unzip"),
// which inherits the decoder's sandbox as arj, nomarch and unzip do. The archive's member is
// damaged, so libarchive gives up and the tool is started.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archivers/sandbox.h"
#include "platform/front_end_exit.h"
#include "testing/board_builder.h"
#include "testing/board_checks.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::RunResult;

class SandboxedToolTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string damaged =
        testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", std::string(3000, 'x'))});
    for (std::size_t at = 60; at < 400; at += 5) damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    archive_ = tree_.File("BAD.ZIP", damaged);
    secret_ = tree_.File("secret.txt", "not for tools");
    tree_.Dir("out");
    tree_.Dir("tools");
    fs::create_symlink(MORVELAN_TOOL_PROBE, tree_.Path("tools/unzip"));
  }

  RunResult Extract(const std::string& mode, std::vector<std::string> more = {}) const {
    std::vector<std::string> env{"PATH=" + tree_.Path("tools") + ":" + std::getenv("PATH"),
                                 "MORVELAN_TOOL_PROBE=" + mode, "MORVELAN_TOOL_PROBE_OUTSIDE=" + secret_};
    env.insert(env.end(), more.begin(), more.end());
    return Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE",
                             {archive_, tree_.Path("out") + "/", "FILE_ID.DIZ"}, env);
  }
  std::string Placed() const { return testing_support::TempTree::Read(tree_.Path("out/FILE_ID.DIZ")); }

  testing_support::TempTree tree_;
  std::string archive_;
  std::string secret_;
};

TEST_F(SandboxedToolTest, TheToolReadsAndWritesOnlyWhereTheDecoderMay) {
  if (archivers::LandlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
  ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
  struct stat before;
  ASSERT_EQ(stat(secret_.c_str(), &before), 0);
  const RunResult result = Extract("report");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(testing_support::TempTree::Read(tree_.Path("out/FILE_ID.DIZ")),
            "read denied, write denied, metadata denied");
  EXPECT_FALSE(fs::exists(secret_ + ".written"));
  struct stat after;
  ASSERT_EQ(stat(secret_.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The tool holds no capability: as root, an upload its user could not read (the test's directory
// is closed to it) is read from a copy, and one it can read as it is; the bounding set is empty, and
// the tool gets nothing back. Started by anyone else, it holds none.
TEST_F(SandboxedToolTest, TheToolHoldsNoCapability) {
  const bool root = geteuid() == 0;
  for (const bool readable : {false, true}) {
    SCOPED_TRACE(readable ? "readable by the decoders' user" : "not readable by it");
    if (readable) {
      ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
      ASSERT_EQ(chmod(archive_.c_str(), 0644), 0);
    }
    const RunResult result = Extract("capabilities");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string sets = Placed();
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
      EXPECT_NE(sets.find(set + std::string(" 0000000000000000\n")), std::string::npos) << sets;
    if (root) {
      EXPECT_NE(sets.find("CapBnd 0000000000000000\n"), std::string::npos) << sets;
    }
    fs::remove(tree_.Path("out/FILE_ID.DIZ"));
  }
}

// As root, the tool reads an upload its user may not read (another user's, mode 0600) from the
// decoder's copy, through the link it is given.
TEST_F(SandboxedToolTest, AsRootTheToolReadsAnUploadOnlyItsOwnerMayRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the nightly run has";
  ASSERT_EQ(chown(archive_.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(archive_.c_str(), 0600), 0);
  const RunResult result = Extract("archive");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(Placed(), "archive: PK");
}

// As root, an upload only its owner may read and too long to be copied for the tool: its decoder
// and the tool keep the one capability to read past a file's modes, alone (the bounding set too),
// and Landlock still refuses the tool everything but its archive. One as long that the decoders'
// user may read keeps none.
TEST_F(SandboxedToolTest, AsRootATooLongUploadOnlyItsOwnerMayReadKeepsTheOneCapability) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the nightly run has";
  if (archivers::LandlockAbi() == 0) GTEST_SKIP() << "this kernel offers no Landlock";
  std::string big = testing_support::ZipBytes(
      {testing_support::File("FILE_ID.DIZ", std::string(3000, 'x')),
       testing_support::StoredFile("PAD.BIN", std::string(archivers::kDecoderFileBytes + 1, '\0'))});
  for (std::size_t at = 60; at < 400; at += 5) big[at] = static_cast<char>(big[at] ^ 0x5A);
  archive_ = tree_.File("BIG.ZIP", big);
  ASSERT_EQ(chown(archive_.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(archive_.c_str(), 0600), 0);
  ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  RunResult result = Extract("capabilities");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string sets = Placed();
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
    EXPECT_NE(sets.find(set + std::string(" 0000000000000004\n")), std::string::npos) << sets;
  fs::remove(tree_.Path("out/FILE_ID.DIZ"));
  result = Extract("report");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(Placed(), "read denied, write denied, metadata denied");
  EXPECT_FALSE(fs::exists(secret_ + ".written"));
  // As long, but open to the decoders' user: none kept.
  fs::remove(tree_.Path("out/FILE_ID.DIZ"));
  ASSERT_EQ(chmod(archive_.c_str(), 0644), 0);
  result = Extract("capabilities");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
    EXPECT_NE(Placed().find(set + std::string(" 0000000000000000\n")), std::string::npos) << Placed();
}

// A tool that starts another program or makes a socket is ended: its member is not taken.
TEST_F(SandboxedToolTest, AToolThatBreaksARuleLeavesNoMember) {
  for (const char* mode : {"exec", "socket"}) {
    SCOPED_TRACE(mode);
    const RunResult result = Extract(mode);
    EXPECT_EQ(result.exitCode, 9) << result.out << result.err;  // the decoder broke a rule
    EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... not read: its tool was ended by SIGSYS"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(fs::is_empty(tree_.Path("out")));
  }
}

// Children of the tool swap the kept member with a link to a file only root may read, until they
// are ended: what is placed is the member the decoder kept, never the link. The tool cannot start
// them at all now; were it to, the placement would still hold.
TEST_F(SandboxedToolTest, RacersCannotSwapTheKeptMemberForALink) {
  ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
  for (int run = 0; run < 5; ++run) {
    const RunResult result = Extract("racer");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_FALSE(fs::is_symlink(tree_.Path("out/FILE_ID.DIZ")));
    EXPECT_EQ(Placed(), "the member, 0 racers");
    fs::remove(tree_.Path("out/FILE_ID.DIZ"));
  }
  EXPECT_TRUE(fs::is_empty(tree_.Path("out")));
}

// Limits of another process are neither changed nor read: the tool that tries is ended, and the
// process it aimed at keeps its limit.
TEST_F(SandboxedToolTest, AToolCannotChangeAnotherProcesssLimits) {
  const pid_t target = fork();
  ASSERT_GE(target, 0);
  if (target == 0) {
    while (true) pause();
  }
  rlimit before{};
  ASSERT_EQ(prlimit(target, RLIMIT_CPU, nullptr, &before), 0);
  const RunResult result = Extract("prlimit", {"MORVELAN_TOOL_PROBE_PID=" + std::to_string(target)});
  rlimit after{};
  ASSERT_EQ(prlimit(target, RLIMIT_CPU, nullptr, &after), 0);
  kill(target, SIGKILL);
  waitpid(target, nullptr, 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_EQ(result.exitCode, 9) << result.out << result.err;  // the tool broke a rule
  EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... not read: its tool was ended by SIGSYS"),
            std::string::npos)
      << result.out;
}

// Limits on a decoder and all it starts: wall-clock time (here one second), processes, the size of
// a file, and its tool's way back to the decoder's pipes through /proc.
TEST_F(SandboxedToolTest, ADecoderIsBoundInTimeProcessesFilesAndDescriptors) {
  const RunResult slept = Extract("sleep", {"MORVELAN_DECODER_SECONDS=1"});
  EXPECT_EQ(slept.exitCode, 12) << slept.out << slept.err;  // it ran out of wall-clock time
  EXPECT_NE(slept.out.find("Extracting FILE_ID.DIZ ... not read: its decoder ran out of time"),
            std::string::npos)
      << slept.out;
  EXPECT_TRUE(fs::is_empty(tree_.Path("out")));

  struct Case {
    const char* mode;
    const char* member;
  };
  for (const Case& c :
       {Case{"forks", "forks 0"}, Case{"bigfile", "bigfile: no"}, Case{"reopen", "reopened 0"}}) {
    SCOPED_TRACE(c.mode);
    const RunResult result = Extract(c.mode);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(Placed(), c.member);
    fs::remove(tree_.Path("out/FILE_ID.DIZ"));
  }
}

// What a decoder and its tool write in all is bounded, not each file alone: a tool that writes
// file after file of the largest size a file may have fills its private directory, as does one
// that makes empty files without end, and the archive is not read. Nothing of it stays behind.
TEST_F(SandboxedToolTest, AToolThatFillsItsPrivateDirectoryIsNotRead) {
  if (const std::string why = testing_support::WhyNoMountsOfItsOwn(); !why.empty()) GTEST_SKIP() << why;
  for (const char* mode : {"fill", "files"}) {
    SCOPED_TRACE(mode);
    const RunResult result = Extract(mode);
    EXPECT_EQ(result.exitCode, platform::kExitDecoderOutOfDisk) << result.out << result.err;
    EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... not read: its decoder ran out of disk space"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(fs::is_empty(tree_.Path("out")));
  }
}

// A tree deeper than any walk would follow, left where the member is kept: the member is not
// placed, and nothing of the tree stays behind.
TEST_F(SandboxedToolTest, ATreeLeftAtTheKeptNameGoesWithThePrivateDirectory) {
  const RunResult result = Extract("litter");
  EXPECT_EQ(result.exitCode, 7) << result.out << result.err;  // not written
  EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... cannot be written"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::is_empty(tree_.Path("out")));
}

// Started by root, a decoder and its tool run as the decoders' user (the system user made for it,
// else nobody), in no group, while what is placed belongs to the one who placed it; started by
// anyone else, as that user.
TEST_F(SandboxedToolTest, AsRootTheDecoderRunsAsAUserOfItsOwn) {
  const RunResult result = Extract("ids");
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  uid_t uid = getuid();
  gid_t gid = getgid();
  std::string groups = std::to_string(getgroups(0, nullptr));
  if (geteuid() == 0) {
    const passwd* user = getpwnam(archivers::kDecoderUserName);
    if (user == nullptr) user = getpwnam("nobody");
    ASSERT_NE(user, nullptr);
    uid = user->pw_uid;
    gid = user->pw_gid;
    groups = "0";
  }
  EXPECT_EQ(Placed(), "uid " + std::to_string(uid) + " gid " + std::to_string(gid) + " groups " + groups);
  struct stat placed {};
  ASSERT_EQ(stat(tree_.Path("out/FILE_ID.DIZ").c_str(), &placed), 0);
  EXPECT_EQ(placed.st_uid, geteuid());
}

// Run by an ordinary user (here root's run given to nobody, as a board's own user would start
// it), the decoder and its tool stay that user, with no capability: nothing changes for them.
TEST_F(SandboxedToolTest, RunByAnOrdinaryUserTheDecoderStaysThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "root gives the run to another user";
  // A build tree under root's own home (a fresh clone in /root, as CI makes it) is out of that
  // user's reach: its stand-in tool could not run, whatever the sandbox does.
  const RunResult reach = Board::RunProgram(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/test", "-x", MORVELAN_TOOL_PROBE});
  if (reach.exitCode != 0) GTEST_SKIP() << "user 65534 cannot reach " << MORVELAN_TOOL_PROBE;
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(archive_.c_str(), 0644), 0);
  ASSERT_EQ(chmod(tree_.Path("out").c_str(), 0777), 0);
  for (const char* mode : {"ids", "capabilities"}) {
    SCOPED_TRACE(mode);
    const RunResult result = Board::RunProgram(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", (Board::BinDir() / "PKUNZIP.EXE").string(),
         archive_, tree_.Path("out") + "/", "FILE_ID.DIZ"},
        {"PATH=" + tree_.Path("tools") + ":" + std::getenv("PATH"),
         std::string("MORVELAN_TOOL_PROBE=") + mode});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string placed = Placed();
    if (std::string_view(mode) == "ids") {
      EXPECT_EQ(placed, "uid 65534 gid 65534 groups 0");
    } else {
      for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_NE(placed.find(set + std::string(" 0000000000000000\n")), std::string::npos) << placed;
    }
    struct stat st {};
    ASSERT_EQ(stat(tree_.Path("out/FILE_ID.DIZ").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    fs::remove(tree_.Path("out/FILE_ID.DIZ"));
  }
}

// Run by an ordinary user, the front end bounds its private directory in all as well, in a user
// namespace of its own, where the kernel lets that user make one.
TEST_F(SandboxedToolTest, RunByAnOrdinaryUserTheDecoderIsBoundInDiskToo) {
  if (geteuid() != 0) GTEST_SKIP() << "root gives the run to another user";
  const std::vector<std::string> asNobody{"--reuid=65534", "--regid=65534", "--clear-groups"};
  const auto run = [&](std::vector<std::string> command, std::vector<std::string> env = {}) {
    command.insert(command.begin(), asNobody.begin(), asNobody.end());
    return Board::RunProgram("/usr/bin/setpriv", command, env);
  };
  if (run({"/usr/bin/test", "-x", MORVELAN_TOOL_PROBE}).exitCode != 0)
    GTEST_SKIP() << "user 65534 cannot reach " << MORVELAN_TOOL_PROBE;
  if (run({"/usr/bin/unshare", "--user", "--mount", "true"}).exitCode != 0)
    GTEST_SKIP() << "user 65534 may make no user namespace here";
  ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(archive_.c_str(), 0644), 0);
  ASSERT_EQ(chmod(tree_.Path("out").c_str(), 0777), 0);
  const RunResult result =
      run({(Board::BinDir() / "PKUNZIP.EXE").string(), archive_, tree_.Path("out") + "/", "FILE_ID.DIZ"},
          {"PATH=" + tree_.Path("tools") + ":" + std::getenv("PATH"), "MORVELAN_TOOL_PROBE=fill"});
  EXPECT_EQ(result.exitCode, platform::kExitDecoderOutOfDisk) << result.out << result.err;
  EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... not read: its decoder ran out of disk space"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(fs::is_empty(tree_.Path("out")));
}

// An upload of another user's that only its owner may read is still read when root runs the
// front end.
TEST(SandboxedReadTest, AsRootAnUploadOnlyItsOwnerMayReadIsRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the nightly run has";
  testing_support::TempTree tree;
  const std::string archive = tree.File(
      "UPLOAD.ZIP", testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", "An upload\r\n")}));
  ASSERT_EQ(chown(archive.c_str(), 12345, 12345), 0);
  ASSERT_EQ(chmod(archive.c_str(), 0600), 0);
  tree.Dir("out");
  const RunResult result = Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE",
                                             {archive, tree.Path("out") + "/", "FILE_ID.DIZ"}, {});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(testing_support::TempTree::Read(tree.Path("out/FILE_ID.DIZ")), "An upload\r\n");
}

// Run by a user who may not read the upload (a board's user, and root's upload of mode 0600), the
// front end says it could not open the archive, with its own code: not a damaged upload, and not
// one that is missing.
TEST(SandboxedReadTest, AnUploadTheUserMayNotReadIsNotOpenedRatherThanDamaged) {
  if (geteuid() != 0) GTEST_SKIP() << "root gives the run to another user";
  testing_support::TempTree tree;
  const RunResult reach = Board::RunProgram(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/test", "-x",
                           (Board::BinDir() / "PKUNZIP.EXE").string()});
  if (reach.exitCode != 0) GTEST_SKIP() << "user 65534 cannot reach the front end";
  const std::string archive = tree.File(
      "UPLOAD.ZIP", testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", "An upload\r\n")}));
  ASSERT_EQ(chmod(archive.c_str(), 0600), 0);
  ASSERT_EQ(chmod(tree.Root().c_str(), 0755), 0);
  tree.Dir("out");
  ASSERT_EQ(chmod(tree.Path("out").c_str(), 0777), 0);
  const RunResult result = Board::RunProgram(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                           (Board::BinDir() / "PKUNZIP.EXE").string(), archive, tree.Path("out") + "/",
                           "FILE_ID.DIZ"});
  EXPECT_EQ(result.exitCode, platform::kExitArchiveNotOpened) << result.out << result.err;
  EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... archive cannot be opened: Permission denied\n"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(fs::exists(tree.Path("out/FILE_ID.DIZ")));
}

// An upload swapped for a FIFO after the program saw a file there keeps nobody waiting: it is not
// a file that can be read.
TEST(SandboxedReadTest, AFifoAtTheArchivesNameIsNotWaitedOn) {
  testing_support::TempTree tree;
  tree.Dir("out");
  const std::string fifo = tree.Path("UPLOAD.ZIP");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const RunResult result =
      Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE", {fifo, tree.Path("out") + "/", "FILE_ID.DIZ"}, {});
  EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
  EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... archive cannot be read"), std::string::npos)
      << result.out;
}

}  // namespace
