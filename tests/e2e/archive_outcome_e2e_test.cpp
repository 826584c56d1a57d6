// What became of each archive of a run, as the sysop reads it afterwards: a SKIP-ARCHIVE line in
// the log for every placeholder left, the counts at the end of the log and of the plain output,
// a line on standard error for what the sysop can mend, and the files under an archiver's name
// that cannot run here passed over for the front end further along.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/board_builder.h"
#include "testing/board_checks.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::DirName;
using testing_support::ListEntry;
using testing_support::RunResult;

constexpr char kList[] = "C:\\FILES\\NEW\\NEW.DIR";
constexpr char kDosProgram[] = "MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF";

std::string Damaged(std::string zip) {
  for (std::size_t at = 60; at < 400 && at < zip.size(); at += 5) zip[at] = static_cast<char>(zip[at] ^ 0x5A);
  return zip;
}

// Bit 0 of the general-purpose flags set in every local and central header: the member reads as
// encrypted, whatever its bytes.
std::string Encrypted(std::string zip) {
  for (std::size_t at = 0; at + 10 < zip.size(); ++at) {
    if (zip.compare(at, 4, "PK\x03\x04") == 0) zip[at + 6] = static_cast<char>(zip[at + 6] | 1);
    if (zip.compare(at, 4, "PK\x01\x02") == 0) zip[at + 8] = static_cast<char>(zip[at + 8] | 1);
  }
  return zip;
}

// Lines of text, without their timestamps, that hold needle.
std::vector<std::string> LogLines(const std::string& log, std::string_view needle) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find(needle) != std::string::npos) lines.push_back(line.size() > 20 ? line.substr(20) : line);
    start = end + 1;
  }
  return lines;
}

class ArchiveOutcomeRunTest : public ::testing::Test {
 protected:
  ArchiveOutcomeRunTest() {
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
    board.AddArea({"New uploads", "NEW", "C:\\FILES\\NEW"});
    board.WriteFile("C:\\BBS\\UTIL\\MORVELAN.EXT", "*.DIR\r\n");
  }

  void AddArchive(const std::string& name, const std::string& bytes) {
    board.WriteFile("C:\\FILES\\NEW\\" + name, bytes);
    names.push_back(name);
    sizes.push_back(bytes.size());
  }
  std::string WithDiz(const std::string& name) {
    return testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", "About " + name + "\r\n")});
  }
  // A ZIP whose member libarchive gives up on, so the decoder starts the tool (unzip) for it.
  std::string ForTheTool() {
    return Damaged(testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", std::string(3000, 'x'))}));
  }

  // The list as the run must leave it: the archives in the order given (the scan's order), each
  // with its description, "." where none is given.
  std::string ExpectedList(const std::vector<std::string>& descriptions) const {
    const testing_support::UploadStamp today = testing_support::TodayStamp();
    std::vector<ListEntry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto blocks = static_cast<uint16_t>(sizes[i] / 128 == 0 ? 1 : sizes[i] / 128);
      entries.push_back(
          {DirName(names[i]), descriptions[i], blocks, "Jane Doe", today.dateText, today.dayNumber});
    }
    return testing_support::FileListBytes(entries);
  }

  RunResult Run(std::vector<std::string> env = {}) {
    board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
    fs::remove(logPath);
    return board.Run({"--log", logPath}, env);
  }
  std::string Log() const { return testing_support::TempTree::Read(logPath); }

  Board board;
  const std::string logPath = (board.Root() / "run.log").string();
  std::vector<std::string> names;
  std::vector<std::size_t> sizes;
};

// Damaged, encrypted and without FILE_ID.DIZ: each record keeps its placeholder, the log says
// why and counts it, the plain output ends with the counts; nothing for standard error, as the
// sysop can do nothing about an upload. Served or one child each, the outcome is the same.
TEST_F(ArchiveOutcomeRunTest, EachArchiveLeftUndescribedHasItsReasonInTheLog) {
  AddArchive("BROKEN.ZIP", ForTheTool());
  AddArchive("GOOD.ZIP", WithDiz("GOOD.ZIP"));
  AddArchive(
      "LOCKED.ZIP",
      Encrypted(testing_support::ZipBytes({testing_support::StoredFile("FILE_ID.DIZ", "Secret words\r\n")})));
  AddArchive("NODIZ.ZIP", testing_support::ZipBytes({testing_support::File("README.TXT", "Hello\r\n")}));
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{}, std::vector<std::string>{"MORVELAN_TEST_ONE_CHILD_EACH=1"}}) {
    SCOPED_TRACE(env.empty() ? "served" : "a child each");
    const RunResult result = Run(env);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(board.ReadFile(kList), ExpectedList({".", "About GOOD.ZIP ", ".", "."}));
    const std::string log = Log();
    EXPECT_EQ(LogLines(log, "SKIP-ARCHIVE"),
              (std::vector<std::string>{
                  "SKIP-ARCHIVE reason=damaged record=1 file=C:\\FILES\\NEW\\BROKEN.ZIP",
                  "SKIP-ARCHIVE reason=encrypted record=1 file=C:\\FILES\\NEW\\LOCKED.ZIP",
                  "SKIP-ARCHIVE reason=no-diz record=1 file=C:\\FILES\\NEW\\NODIZ.ZIP",
                  "COUNT tag=SKIP-ARCHIVE reason=damaged count=1",
                  "COUNT tag=SKIP-ARCHIVE reason=encrypted count=1",
                  "COUNT tag=SKIP-ARCHIVE reason=no-diz count=1",
              }))
        << log;
    EXPECT_NE(log.find(" COUNT tag=SKIP-ARCHIVE reason=no-diz count=1\n"), log.rfind(" END result=complete"));
    EXPECT_TRUE(
        result.out.ends_with("Morvelan run complete\n"
                             "Archives not described: 3 (damaged 1, encrypted 1, no-diz 1)\n"))
        << result.out;
  }
}

// A decoding tool that crashes, or breaks a rule of the sandbox, is its decoder failing: the log
// says how, and standard error names the archive, or the first few and their count when many. One
// still at work when its wall-clock time is up has a reason of its own.
TEST_F(ArchiveOutcomeRunTest, ADecoderThatFailsIsToldOnStandardError) {
  const fs::path tools = board.Root() / "tools";
  fs::create_directories(tools);
  fs::create_symlink(MORVELAN_TOOL_PROBE, tools / "unzip");
  const std::string path =
      "PATH=" + tools.string() + ":" + Board::BinDir().string() + ":" + std::getenv("PATH");
  struct Case {
    std::string mode;
    int archives;
    std::string reason;
    std::string why;  // in the log
    std::string err;
  };
  const Case cases[] = {
      {"exec", 1, "decoder-failed", " why=broke-a-rule",
       "morvelan: C:\\FILES\\NEW\\BAD0.ZIP was not described: its decoder failed (broke-a-rule)\n"},
      {"crash", 4, "decoder-failed", "",
       "morvelan: 4 archives in C:\\FILES\\NEW\\ were not described: its decoder failed: BAD0.ZIP, BAD1.ZIP, "
       "BAD2.ZIP and 1 more\n"},
      {"sleep", 1, "decoder-timed-out", "",
       "morvelan: C:\\FILES\\NEW\\BAD0.ZIP was not described: its decoder ran out of time\n"},
      // Its private directory filled with files of the largest size a file may have.
      {"fill", 1, "decoder-failed", " why=out-of-disk",
       "morvelan: C:\\FILES\\NEW\\BAD0.ZIP was not described: its decoder failed (out-of-disk)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The bound in all is a tmpfs in mounts of the front end's own, which a container may forbid.
    if (c.mode == "fill" && !testing_support::WhyNoMountsOfItsOwn().empty()) continue;
    for (const std::string& name : names) fs::remove(board.HostPath("C:\\FILES\\NEW\\" + name));
    names.clear();
    sizes.clear();
    for (int i = 0; i < c.archives; ++i) AddArchive("BAD" + std::to_string(i) + ".ZIP", ForTheTool());
    const RunResult result = Run({path, "MORVELAN_TOOL_PROBE=" + c.mode, "MORVELAN_DECODER_SECONDS=1"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(board.ReadFile(kList), ExpectedList(std::vector<std::string>(names.size(), ".")));
    const std::string log = Log();
    const std::vector<std::string> skipped = LogLines(log, " SKIP-ARCHIVE reason=");
    ASSERT_EQ(skipped.size(), static_cast<std::size_t>(c.archives)) << log;
    EXPECT_EQ(skipped[0],
              "SKIP-ARCHIVE reason=" + c.reason + c.why + " record=1 file=C:\\FILES\\NEW\\BAD0.ZIP");
    EXPECT_NE(log.find(" COUNT tag=SKIP-ARCHIVE reason=" + c.reason + " count=" + std::to_string(c.archives) +
                       "\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(result.out.ends_with("Archives not described: " + std::to_string(c.archives) + " (" +
                                     c.reason + " " + std::to_string(c.archives) + ")\n"))
        << result.out;
  }
}

// A board's DOS archiver in the utility directory, the current directory of the manual's cron
// line, is passed over for the front end further along the search, and said once; so is a file
// there without execute permission. The archives are described as if it were not there.
TEST_F(ArchiveOutcomeRunTest, AnArchiverThatCannotRunHereIsPassedOverForTheNextOne) {
  AddArchive("ONE.ZIP", WithDiz("ONE.ZIP"));
  AddArchive("TWO.ZIP", WithDiz("TWO.ZIP"));
  struct Case {
    std::string bytes;
    fs::perms mode;
    std::string word;
    std::string text;
  };
  const Case cases[] = {
      {std::string(kDosProgram, sizeof kDosProgram - 1), fs::perms(0755), "dos-program",
       "is a DOS program, which cannot run here"},
      {"#!/bin/sh\nexit 0\n", fs::perms(0644), "not-executable",
       "may not be executed (no execute permission, or a file system mounted noexec)"},
  };
  const std::string frontEnd = (Board::BinDir() / "PKUNZIP.EXE").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    board.WriteFile("C:\\BBS\\UTIL\\PKUNZIP.EXE", c.bytes);
    fs::permissions(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"), c.mode);
    const RunResult result = Run();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "morvelan: C:\\BBS\\UTIL\\PKUNZIP.EXE " + c.text + "; using " + frontEnd + "\n");
    EXPECT_EQ(board.ReadFile(kList), ExpectedList({"About ONE.ZIP ", "About TWO.ZIP "}));
    const std::string log = Log();
    EXPECT_EQ(LogLines(log, "SKIP-ARCHIVE"),
              std::vector<std::string>{"SKIP-ARCHIVER reason=" + c.word +
                                       " file=C:\\BBS\\UTIL\\PKUNZIP.EXE using=" + frontEnd})
        << log;
    EXPECT_TRUE(result.out.ends_with("Morvelan run complete\n")) << result.out;
  }
}

// With no program further along (cron's PATH, a copy of the program with nothing beside it), the
// archives that need it keep their placeholders, each logged, and the file is said once.
TEST_F(ArchiveOutcomeRunTest, AnArchiverThatCannotRunHereAndNoOtherLeavesItsArchives) {
  AddArchive("ONE.ZIP", WithDiz("ONE.ZIP"));
  AddArchive("TWO.ZIP", WithDiz("TWO.ZIP"));
  fs::remove(board.ProgramPath());
  fs::copy_file(Board::BinDir() / "morvelan", board.ProgramPath());
  board.WriteFile("C:\\BBS\\UTIL\\PKUNZIP.EXE", std::string(kDosProgram, sizeof kDosProgram - 1));
  fs::permissions(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"), fs::perms(0755));
  const RunResult result = Run({"PATH=/usr/bin:/bin"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err,
            "morvelan: C:\\BBS\\UTIL\\PKUNZIP.EXE is a DOS program, which cannot run here; no other "
            "PKUNZIP.EXE was found\n");
  EXPECT_EQ(board.ReadFile(kList), ExpectedList({".", "."}));
  const std::string log = Log();
  EXPECT_EQ(
      LogLines(log, "SKIP-ARCHIVE"),
      (std::vector<std::string>{
          "SKIP-ARCHIVER reason=dos-program file=C:\\BBS\\UTIL\\PKUNZIP.EXE",
          "SKIP-ARCHIVE reason=not-a-program record=1 file=C:\\FILES\\NEW\\ONE.ZIP archiver=PKUNZIP.EXE",
          "SKIP-ARCHIVE reason=not-a-program record=1 file=C:\\FILES\\NEW\\TWO.ZIP archiver=PKUNZIP.EXE",
          "COUNT tag=SKIP-ARCHIVE reason=not-a-program count=2",
      }))
      << log;
  EXPECT_TRUE(result.out.ends_with("Archives not described: 2 (not-a-program 2)\n")) << result.out;
}

// A program of the sysop's own under an archiver's name says no more than its exit status: a
// member it left is taken whatever the status, none with status 0 is no FILE_ID.DIZ, none with
// another is the archiver failing, which the sysop reads on standard error.
TEST_F(ArchiveOutcomeRunTest, ASysopsOwnArchiverIsJudgedByItsStatusAndWhatItLeft) {
  AddArchive("FAILS.ZIP", "PK");
  AddArchive("NOISY.ZIP", "PK");
  AddArchive("QUIET.ZIP", "PK");
  testing_support::WriteScript(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"),
                               "case \"$1\" in\n"
                               "*FAILS.ZIP) exit 3 ;;\n"
                               "*NOISY.ZIP) printf 'Made anyway\\r\\n' > FILE_ID.DIZ; exit 2 ;;\n"
                               "esac\nexit 0");
  const RunResult result = Run();
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err,
            "morvelan: C:\\FILES\\NEW\\FAILS.ZIP was not described: its archiver failed (exit-3)\n");
  EXPECT_EQ(board.ReadFile(kList), ExpectedList({".", "Made anyway ", "."}));
  const std::string log = Log();
  EXPECT_EQ(LogLines(log, " SKIP-ARCHIVE reason="),
            (std::vector<std::string>{
                "SKIP-ARCHIVE reason=archiver-failed why=exit-3 record=1 file=C:\\FILES\\NEW\\FAILS.ZIP",
                "SKIP-ARCHIVE reason=no-diz record=1 file=C:\\FILES\\NEW\\QUIET.ZIP",
            }))
      << log;
  EXPECT_TRUE(result.out.ends_with("Archives not described: 2 (archiver-failed 1, no-diz 1)\n"))
      << result.out;
}

}  // namespace
