// The built morvelan with the built front end, which it runs in one server for the FILE_ID.DIZ
// pass: every archive is still decoded in a sandboxed process of its own, a decoder that goes wrong
// costs its archive alone, a server that dies is started again, and a program of the sysop's own
// under an archiver's name is started once per archive as ever. MORVELAN_TEST_SERVERS_FILE says
// how many servers a run started.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archivers/sandbox.h"
#include "testing/board_builder.h"
#include "testing/board_checks.h"
#include "testing/stop_points.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::DirName;
using testing_support::ParseFileList;
using testing_support::PtyScreen;

constexpr char kList[] = "C:\\FILES\\NEW\\NEW.DIR";

std::string Damaged(std::string zip) {
  for (std::size_t at = 60; at < 400 && at < zip.size(); at += 5) zip[at] = static_cast<char>(zip[at] ^ 0x5A);
  return zip;
}

// Every cell of the final screen: its code and colours.
std::string Cells(const PtyScreen& screen) {
  std::string cells;
  for (int row = 1; row <= screen.Rows(); ++row) {
    for (int col = 1; col <= screen.Columns(); ++col) {
      cells += static_cast<char>(screen.Code(col, row));
      cells += static_cast<char>(screen.Foreground(col, row) + 2);
      cells += static_cast<char>(screen.Background(col, row) + 2);
    }
  }
  return cells + std::to_string(screen.CursorCol()) + "," + std::to_string(screen.CursorRow());
}

// One area of lost ZIPs, each with a FILE_ID.DIZ naming it, the front ends found on PATH.
class FrontEndServerTest : public ::testing::Test {
 protected:
  FrontEndServerTest() {
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
    board.AddArea({"New uploads", "NEW", "C:\\FILES\\NEW"});
    board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
  }

  void AddZip(const std::string& name) {
    board.WriteFile(
        "C:\\FILES\\NEW\\" + name,
        testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", "About " + name + "\r\n")}));
  }

  // A ZIP whose member libarchive gives up on, so the decoder starts the tool (unzip) for it.
  void AddDamagedZip(const std::string& name) {
    board.WriteFile(
        "C:\\FILES\\NEW\\" + name,
        Damaged(testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", std::string(3000, 'x'))})));
  }

  // The stand-in tool put first on PATH under unzip's name: the PATH entry a run is given.
  std::string StandInUnzipPath() {
    const fs::path tools = board.Root() / "tools";
    fs::create_directories(tools);
    fs::create_symlink(MORVELAN_TOOL_PROBE, tools / "unzip");
    return "PATH=" + tools.string() + ":" + Board::BinDir().string() + ":" + std::getenv("PATH");
  }

  PtyScreen Run(std::vector<std::string> env = {},
                std::function<void(pid_t, int, std::string_view)> whileRunning = {}) {
    before = board.ReadFile(kList);
    utilBefore = testing_support::EntriesOf(util);
    env.push_back("MORVELAN_TEST_SERVERS_FILE=" + serversFile.string());
    testing_support::PtyRun run = board.OnPty({"--jobs=" + jobs}, env);
    run.whileRunning = std::move(whileRunning);
    return testing_support::RunOnPty(run);
  }

  int ServersStarted() const {
    std::ifstream in(serversFile);
    int count = -1;
    in >> count;
    return count;
  }

  std::map<std::string, std::string> Descriptions() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : ParseFileList(board.ReadFile(kList))) found[entry.fileName] = entry.description;
    return found;
  }

  // One server for the pass unless a test decodes ahead.
  std::string jobs = "1";
  Board board;
  const fs::path util = board.HostPath(Board::kUtilDir);
  const fs::path serversFile = board.Root() / "servers";
  std::string before;
  std::set<std::string> utilBefore;
};

// The server's results are the children's: the same lists, the same screen, and in plain output the
// same lines of every front end, byte for byte (every kind of the table is compared in
// diz_e2e_test.cpp).
TEST_F(FrontEndServerTest, OneServerForThePassGivesWhatAChildPerArchiveGives) {
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) AddZip(name);
  AddDamagedZip("D.ZIP");
  const std::string emptyList = board.ReadFile(kList);

  const PtyScreen served = Run();
  const std::string servedList = board.ReadFile(kList);
  const int servedStarts = ServersStarted();
  board.WriteFile(kList, emptyList);
  const PtyScreen children = Run({"MORVELAN_TEST_ONE_CHILD_EACH=1"});

  EXPECT_EQ(servedStarts, 1);
  EXPECT_EQ(ServersStarted(), 0);
  EXPECT_EQ(served.ExitCode(), 0) << served.Output();
  EXPECT_EQ(board.ReadFile(kList), servedList);
  EXPECT_EQ(Cells(served), Cells(children));
  EXPECT_TRUE(testing_support::SameEntries(utilBefore, util));
  EXPECT_EQ(Descriptions()[DirName("B.ZIP")], "About B.ZIP ");

  board.WriteFile(kList, emptyList);
  const testing_support::RunResult plainServed =
      board.Run({"--jobs=" + jobs}, {"MORVELAN_TEST_SERVERS_FILE=" + serversFile.string()});
  EXPECT_EQ(ServersStarted(), 1);
  board.WriteFile(kList, emptyList);
  const testing_support::RunResult plainChildren = board.Run({}, {"MORVELAN_TEST_ONE_CHILD_EACH=1"});
  EXPECT_EQ(plainServed.exitCode, 0);
  EXPECT_EQ(plainServed.out, plainChildren.out);
  EXPECT_EQ(plainServed.err, plainChildren.err);
  EXPECT_NE(plainServed.out.find("Morvelan PKUNZIP.EXE " MORVELAN_VERSION " - C:\\FILES\\NEW\\D.ZIP\n"
                                 "Extracting FILE_ID.DIZ ... damaged"),
            std::string::npos)
      << plainServed.out;
  // Decoded four at a time and taken in turn: the same screen, list and lines.
  jobs = "4";
  board.WriteFile(kList, emptyList);
  const PtyScreen ahead = Run();
  EXPECT_EQ(ahead.ExitCode(), 0) << ahead.Output();
  EXPECT_EQ(board.ReadFile(kList), servedList);
  EXPECT_EQ(Cells(ahead), Cells(children));
  board.WriteFile(kList, emptyList);
  const testing_support::RunResult plainAhead = board.Run({"--jobs=4"});
  EXPECT_EQ(plainAhead.out, plainChildren.out);
  EXPECT_EQ(plainAhead.err, plainChildren.err);
}

// A decoding tool that crashes, breaks a rule of the sandbox, takes memory without end or hangs
// until it is killed costs its archive alone: the server goes on, and the next archive is read by
// a sound decoder of its own.
TEST_F(FrontEndServerTest, ADecoderThatGoesWrongCostsItsArchiveAlone) {
  const std::string path = StandInUnzipPath();
  AddZip("A.ZIP");
  AddDamagedZip("BAD.ZIP");
  AddZip("C.ZIP");
  const std::string emptyList = board.ReadFile(kList);
  // In turn, and decoded ahead beside the archives after it.
  for (const auto& [mode, runAhead] :
       {std::pair{"crash", "1"}, std::pair{"exec", "1"}, std::pair{"memory", "1"}, std::pair{"hang", "1"},
        std::pair{"crash", "3"}, std::pair{"hang", "3"}}) {
    SCOPED_TRACE(std::string(mode) + " jobs " + runAhead);
    jobs = runAhead;
    // A sanitizer's decoder has terabytes mapped for its shadow: its address-space limit, which
    // counts from what it has mapped, is no limit there.
    if (MORVELAN_SANITIZER_BUILD && std::string_view(mode) == "memory") continue;
    board.WriteFile(kList, emptyList);
    bool killed = false;
    const PtyScreen screen =
        Run({path, std::string("MORVELAN_TOOL_PROBE=") + mode}, [&](pid_t program, int, auto) {
          // Only the tool that hangs waits to be ended from outside.
          if (killed || std::string_view(mode) != "hang") return;
          for (const pid_t tool : testing_support::ProcessesOfProgramBelow(MORVELAN_TOOL_PROBE, program))
            killed = kill(tool, SIGKILL) == 0 || killed;
        });
    EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
    testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
    EXPECT_EQ(killed, std::string_view(mode) == "hang");
    if (jobs == "1") {
      EXPECT_EQ(ServersStarted(), 1);
    }
    auto descriptions = Descriptions();
    EXPECT_EQ(descriptions[DirName("A.ZIP")], "About A.ZIP ");
    EXPECT_EQ(descriptions[DirName("BAD.ZIP")], ".");
    EXPECT_EQ(descriptions[DirName("C.ZIP")], "About C.ZIP ");
  }
}

// A decoder the server forks holds what one of a front end of its own holds: the same
// capabilities (as root, the one to read with), the same files shut to it, and no descriptor of
// the server's (its channel to the program least of all: a tool that wrote there could answer
// for the server).
TEST_F(FrontEndServerTest, ItsDecodersAreSandboxedAsAFrontEndsOwn) {
  const std::string path = StandInUnzipPath();
  const fs::path secret = board.Root() / "secret.txt";
  std::ofstream(secret) << "not for tools";
  AddDamagedZip("BAD.ZIP");
  const std::string emptyList = board.ReadFile(kList);
  for (const char* mode : {"capabilities", "report", "descriptors"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> env{path, std::string("MORVELAN_TOOL_PROBE=") + mode,
                                       "MORVELAN_TOOL_PROBE_OUTSIDE=" + secret.string()};
    board.WriteFile(kList, emptyList);
    const PtyScreen served = Run(env);
    const std::string servedDescription = Descriptions()[DirName("BAD.ZIP")];
    EXPECT_EQ(ServersStarted(), 1);
    board.WriteFile(kList, emptyList);
    std::vector<std::string> oneEach = env;
    oneEach.push_back("MORVELAN_TEST_ONE_CHILD_EACH=1");
    const PtyScreen children = Run(oneEach);
    EXPECT_EQ(served.ExitCode(), 0) << served.Output();
    EXPECT_NE(servedDescription, ".");
    EXPECT_EQ(servedDescription, Descriptions()[DirName("BAD.ZIP")]);
    EXPECT_FALSE(fs::exists(secret.string() + ".written"));
    if (std::string_view(mode) == "descriptors") {
      EXPECT_EQ(servedDescription, "descriptors: none ");
    }
  }
}

// The server killed outright between two archives (here by the sysop's own ARJ.EXE, which runs as
// a child of its own in between): the next archive starts another, and the directory the killed
// one kept is gone at the end.
TEST_F(FrontEndServerTest, AServerKilledBetweenArchivesIsStartedAgain) {
  AddZip("A.ZIP");
  board.WriteFile("C:\\FILES\\NEW\\B.ARJ", "not looked at");
  AddZip("C.ZIP");
  const fs::path killedFile = board.Root() / "killed";
  testing_support::WriteScript(util / "ARJ.EXE",
                               "for p in /proc/[0-9]*; do\n"
                               "  if [ \"$(cat $p/comm 2>/dev/null)\" = morvelan-archiv ] && "
                               "[ \"$(cut -d' ' -f4 $p/stat 2>/dev/null)\" = \"$PPID\" ]; then\n"
                               "    kill -KILL \"${p#/proc/}\" && echo \"${p#/proc/}\" >> '" +
                                   killedFile.string() +
                                   "'\n"
                                   "  fi\n"
                                   "done\n"
                                   "printf 'Made by the sysop\\r\\n' > FILE_ID.DIZ");
  const PtyScreen screen = Run();
  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
  std::ifstream in(killedFile);
  std::vector<pid_t> killed;
  for (pid_t pid; in >> pid;) killed.push_back(pid);
  EXPECT_EQ(killed.size(), 1u);
  EXPECT_EQ(ServersStarted(), 2);
  auto descriptions = Descriptions();
  EXPECT_EQ(descriptions[DirName("A.ZIP")], "About A.ZIP ");
  EXPECT_EQ(descriptions[DirName("B.ARJ")], "Made by the sysop ");
  EXPECT_EQ(descriptions[DirName("C.ZIP")], "About C.ZIP ");
}

// Only Morvelan's own front end is served, known by its file: a link to it or a copy of it is; a
// program of the sysop's own under its name, and another program, are started once per archive.
TEST_F(FrontEndServerTest, OnlyTheFrontEndItselfIsServedKnownByItsFileNotItsName) {
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) AddZip(name);
  const fs::path calls = board.Root() / "calls";
  struct Case {
    const char* what;
    std::function<void()> place;  // puts PKUNZIP.EXE into the utility directory
    int servers;
  };
  const fs::path frontEnd = Board::BinDir() / "morvelan-archiver";
  const Case cases[] = {
      {"a link to it", [&] { fs::create_symlink(frontEnd, util / "PKUNZIP.EXE"); }, 1},
      {"a copy of it", [&] { fs::copy_file(frontEnd, util / "PKUNZIP.EXE"); }, 1},
      {"a sysop's script",
       [&] {
         testing_support::WriteScript(
             util / "PKUNZIP.EXE",
             "echo \"$1\" >> '" + calls.string() + "'\nprintf 'From the script\\r\\n' > FILE_ID.DIZ");
       },
       0},
  };
  const std::string emptyList = board.ReadFile(kList);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(util / "PKUNZIP.EXE");
    fs::remove(calls);
    board.WriteFile(kList, emptyList);
    c.place();
    const PtyScreen screen = Run();
    EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
    EXPECT_EQ(ServersStarted(), c.servers);
    const bool script = c.servers == 0;
    auto descriptions = Descriptions();
    EXPECT_EQ(descriptions[DirName("B.ZIP")], script ? "From the script " : "About B.ZIP ");
    if (script) {
      std::ifstream in(calls);
      std::vector<std::string> archives;
      for (std::string line; std::getline(in, line);) archives.push_back(line);
      EXPECT_EQ(archives, (std::vector<std::string>{"C:\\FILES\\NEW\\A.ZIP", "C:\\FILES\\NEW\\B.ZIP",
                                                    "C:\\FILES\\NEW\\C.ZIP"}));
    }
  }
}

// With no room for the swap file no archive is looked into, and no server is started.
TEST_F(FrontEndServerTest, TheFreeSpaceRuleStillDecides) {
  AddZip("A.ZIP");
  AddZip("B.ZIP");
  // Nor is any decoded ahead of a turn that would not use it.
  for (const char* runAhead : {"1", "4"}) {
    SCOPED_TRACE(runAhead);
    jobs = runAhead;
    board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
    const PtyScreen screen = Run({"MORVELAN_TEST_FREE_SPACE=C=4005"});
    EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
    EXPECT_EQ(ServersStarted(), 0);
    EXPECT_EQ(Descriptions()[DirName("A.ZIP")], ".");
    board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
    const PtyScreen roomy = Run({"MORVELAN_TEST_FREE_SPACE=C=4006"});
    // Ahead, each archive in a server of its own.
    EXPECT_EQ(ServersStarted(), jobs == "1" ? 1 : 2);
    EXPECT_EQ(Descriptions()[DirName("A.ZIP")], "About A.ZIP ");
    EXPECT_EQ(Descriptions()[DirName("B.ZIP")], "About B.ZIP ");
  }
}

// What the server itself holds while it serves: as root, only the capabilities it and its
// decoders' first steps use, none inheritable or ambient; run by anyone else, none.
TEST_F(FrontEndServerTest, TheServerKeepsOnlyTheCapabilitiesItUses) {
  const std::string path = StandInUnzipPath();
  AddDamagedZip("BAD.ZIP");
  std::map<std::string, std::string> sets;
  bool killed = false;
  const PtyScreen screen = Run({path, "MORVELAN_TOOL_PROBE=hang"}, [&](pid_t program, int, auto) {
    if (killed) return;
    const std::vector<pid_t> tools = testing_support::ProcessesOfProgramBelow(MORVELAN_TOOL_PROBE, program);
    if (tools.empty()) return;
    const pid_t tool = tools.front();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      std::ifstream cmdline(entry.path() / "cmdline");
      const std::string command{std::istreambuf_iterator<char>(cmdline), {}};
      if (command.find(std::string("--serve\0", 8)) == std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      std::map<std::string, std::string> found;
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("Cap") || line.starts_with("PPid"))
          found[line.substr(0, line.find(':'))] =
              line.substr(line.find_first_not_of(" \t", line.find(':') + 1));
      if (found["PPid"] == std::to_string(program)) sets = found;
    }
    killed = kill(tool, SIGKILL) == 0;
  });
  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  EXPECT_TRUE(killed);
  ASSERT_FALSE(sets.empty());
  // DAC_OVERRIDE, DAC_READ_SEARCH, CHOWN, SETUID, SETGID, SETPCAP, KILL.
  const std::string kept = geteuid() == 0 ? "00000000000001e7" : "0000000000000000";
  EXPECT_EQ(sets["CapEff"], kept);
  EXPECT_EQ(sets["CapPrm"], kept);
  EXPECT_EQ(sets["CapInh"], "0000000000000000");
  EXPECT_EQ(sets["CapAmb"], "0000000000000000");
}

// As root, an ARJ longer than a decoder may copy, which the decoders' user may not read (another
// user's, mode 0600; or behind a directory closed to others), is still read by arj, served or by a
// front end of its own.
TEST_F(FrontEndServerTest, AsRootALongUploadOnlyRootMayReadIsReadByItsTool) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, as the nightly run has";
  if (access("/usr/bin/arj", X_OK) != 0) GTEST_SKIP() << "arj is not installed";
  testing_support::TempTree work;
  work.File("FILE_ID.DIZ", "Big upload\r\n");
  const std::string line =
      "cd '" + work.Root() + "' && arj a -y -i OUT.ARJ FILE_ID.DIZ >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
  // Bytes after the archive's end, which arj passes over, make it longer than any copy.
  const std::string bytes = testing_support::TempTree::Read(work.Path("OUT.ARJ")) +
                            std::string(archivers::kDecoderFileBytes + 1, '\0');
  const fs::path area = board.HostPath("C:\\FILES\\NEW");
  const fs::path upload = board.HostPath("C:\\FILES\\NEW\\BIG.ARJ");
  const std::string emptyList = board.ReadFile(kList);
  for (const bool closedDirectory : {false, true}) {
    SCOPED_TRACE(closedDirectory ? "in a directory others may not search" : "another user's, mode 0600");
    board.WriteFile("C:\\FILES\\NEW\\BIG.ARJ", bytes);
    for (fs::path dir = area; dir != board.Root().parent_path(); dir = dir.parent_path())
      ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir;
    if (closedDirectory) {
      ASSERT_EQ(chmod(area.c_str(), 0700), 0);
    } else {
      ASSERT_EQ(chown(upload.c_str(), 12345, 12345), 0);
      ASSERT_EQ(chmod(upload.c_str(), 0600), 0);
    }
    for (const bool served : {true, false}) {
      SCOPED_TRACE(served ? "served" : "a front end of its own");
      board.WriteFile(kList, emptyList);
      std::vector<std::string> env;
      if (!served) env.push_back("MORVELAN_TEST_ONE_CHILD_EACH=1");
      const PtyScreen screen = Run(env);
      EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
      EXPECT_EQ(Descriptions()[DirName("BIG.ARJ")], "Big upload ") << screen.Output();
    }
    fs::remove(upload);
  }
}

// A tool that leaves a tree deeper than any walk would follow at the name its decoder keeps the
// member under costs its own archive alone: the archives after it in the same server are read,
// and nothing of the tree stays behind after the run.
TEST_F(FrontEndServerTest, WhatADecoderLeavesSpoilsNoLaterArchive) {
  const std::string path = StandInUnzipPath();
  AddZip("A.ZIP");
  AddDamagedZip("BAD.ZIP");
  AddZip("C.ZIP");
  AddZip("D.ZIP");
  const PtyScreen screen = Run({path, "MORVELAN_TOOL_PROBE=litter"});
  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  EXPECT_EQ(ServersStarted(), 1);
  testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
  auto descriptions = Descriptions();
  EXPECT_EQ(descriptions[DirName("A.ZIP")], "About A.ZIP ");
  EXPECT_EQ(descriptions[DirName("BAD.ZIP")], ".");
  EXPECT_EQ(descriptions[DirName("C.ZIP")], "About C.ZIP ");
  EXPECT_EQ(descriptions[DirName("D.ZIP")], "About D.ZIP ");
}

// A tool that fills its private directory, whatever each file's limit, costs its own archive
// alone: the archive after it in the same server has the whole room again, and nothing of what it
// wrote stays behind.
TEST_F(FrontEndServerTest, ADecoderThatFillsItsDirectorySpoilsNoLaterArchive) {
  if (const std::string why = testing_support::WhyNoMountsOfItsOwn(); !why.empty()) GTEST_SKIP() << why;
  const std::string path = StandInUnzipPath();
  AddZip("A.ZIP");
  AddDamagedZip("BAD.ZIP");
  AddZip("C.ZIP");
  const std::set<std::string> utilBeforeRun = testing_support::EntriesOf(util);
  const testing_support::RunResult result = board.Run(
      {"--jobs=1"}, {path, "MORVELAN_TOOL_PROBE=fill", "MORVELAN_TEST_SERVERS_FILE=" + serversFile.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ServersStarted(), 1);
  EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... not read: its decoder ran out of disk space"),
            std::string::npos)
      << result.out;
  auto descriptions = Descriptions();
  EXPECT_EQ(descriptions[DirName("A.ZIP")], "About A.ZIP ");
  EXPECT_EQ(descriptions[DirName("BAD.ZIP")], ".");
  EXPECT_EQ(descriptions[DirName("C.ZIP")], "About C.ZIP ");
  EXPECT_EQ(testing_support::EntriesOf(util), utilBeforeRun);
}

}  // namespace

// Decoded ahead, taken in turn: an archive whose decoder hangs until its time runs out, first in
// the list, holds back the lines and records of the fast ones after it, which were decoded beside
// it; it costs its own archive alone, and everything seen is what one archive at a time gives.
TEST_F(FrontEndServerTest, ASlowArchiveFirstStillGivesEverythingInListOrder) {
  const std::vector<std::string> env{StandInUnzipPath(), "MORVELAN_TOOL_PROBE=hang",
                                     "MORVELAN_DECODER_SECONDS=1"};
  AddDamagedZip("A.ZIP");
  for (const char* name : {"B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"}) AddZip(name);
  const std::string emptyList = board.ReadFile(kList);

  const testing_support::RunResult inTurn = board.Run({"--jobs=1"}, env);
  const std::string inTurnList = board.ReadFile(kList);
  board.WriteFile(kList, emptyList);
  const testing_support::RunResult ahead = board.Run({"--jobs=5"}, env);
  EXPECT_EQ(ahead.exitCode, 0) << ahead.err;
  EXPECT_EQ(board.ReadFile(kList), inTurnList);
  EXPECT_EQ(ahead.out, inTurn.out);
  EXPECT_EQ(ahead.err, inTurn.err);
  const std::size_t slow = ahead.out.find("Extracting FILE_ID.DIZ ... not read: its decoder ran out of time");
  ASSERT_NE(slow, std::string::npos) << ahead.out;
  EXPECT_LT(slow, ahead.out.find("- C:\\FILES\\NEW\\B.ZIP"));
  auto descriptions = Descriptions();
  EXPECT_EQ(descriptions[DirName("A.ZIP")], ".");
  for (const char* name : {"B.ZIP", "C.ZIP", "D.ZIP", "E.ZIP"})
    EXPECT_EQ(descriptions[DirName(name)], "About " + std::string(name) + " ");

  // On the screen as well.
  board.WriteFile(kList, emptyList);
  const PtyScreen inTurnScreen = Run(env);
  board.WriteFile(kList, emptyList);
  jobs = "5";
  const PtyScreen aheadScreen = Run(env);
  EXPECT_EQ(Cells(aheadScreen), Cells(inTurnScreen));
  EXPECT_EQ(board.ReadFile(kList), inTurnList);
  testing_support::ExpectBoardSound(board, kList, before, utilBefore, aheadScreen);
}

// The free-space rule at each archive's turn: B's turn finds no room for the swap file, so B is
// not looked into, though decoded ahead its result is thrown away; C's turn finds room again. The
// same as one archive at a time, on the screen and in the list.
TEST_F(FrontEndServerTest, TheFreeSpaceRuleDecidesAtEachArchivesTurn) {
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) AddZip(name);
  const std::string emptyList = board.ReadFile(kList);
  const fs::path spaceFile = board.Root() / "free-space";
  std::map<std::string, std::string> cells;
  std::map<std::string, std::string> lists;
  for (const char* runAhead : {"1", "3"}) {
    SCOPED_TRACE(runAhead);
    jobs = runAhead;
    board.WriteFile(kList, emptyList);
    std::ofstream(spaceFile) << "C=1000000";
    testing_support::ProgramStops stops("free-space");
    std::vector<std::string> env = stops.Environment();
    env.push_back("MORVELAN_TEST_FREE_SPACE_FILE=" + spaceFile.string());
    // Once A's record is written the next turn is B's: no room for it, room again after it.
    int turnsAfterA = 0;
    const PtyScreen screen = Run(env, [&](pid_t, int, auto) {
      stops.Serve([&](const testing_support::Stop& stop) {
        if (stop.detail != "C" || Descriptions()[DirName("A.ZIP")] != "About A.ZIP ") return;
        std::ofstream(spaceFile) << (++turnsAfterA == 1 ? "C=4005" : "C=1000000");
      });
    });
    EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
    EXPECT_GE(turnsAfterA, 2);
    // Ahead, A and C each in a server of its own (B's, ended with its result before its hello
    // was taken, is not counted).
    EXPECT_EQ(ServersStarted(), jobs == "1" ? 1 : 2);
    auto descriptions = Descriptions();
    EXPECT_EQ(descriptions[DirName("A.ZIP")], "About A.ZIP ");
    EXPECT_EQ(descriptions[DirName("B.ZIP")], ".");
    EXPECT_EQ(descriptions[DirName("C.ZIP")], "About C.ZIP ");
    testing_support::ExpectBoardSound(board, kList, before, utilBefore, screen);
    cells[runAhead] = Cells(screen);
    lists[runAhead] = board.ReadFile(kList);
  }
  EXPECT_EQ(cells["3"], cells["1"]);
  EXPECT_EQ(lists["3"], lists["1"]);
}
