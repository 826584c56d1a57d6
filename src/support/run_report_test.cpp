#include "support/run_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "testing/temp_tree.h"

namespace support {
namespace {

// The log's lines without their timestamps.
std::vector<std::string> LoggedLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(testing_support::TempTree::Read(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
  return lines;
}

Area AreaTwo() {
  Area area;
  area.dirBase = "D:\\MY AREA\\A";
  area.areaDir = "D:\\MY AREA\\";
  area.title = "New uploads";
  area.record = 2;
  return area;
}

class RunReportTest : public ::testing::Test {
 protected:
  RunReportTest() : log(EventLog::Open(tree.Path("run.log"), &error)), report(log.get()) {}

  testing_support::TempTree tree;
  std::string error;
  std::unique_ptr<EventLog> log;
  RunReport report;
};

TEST_F(RunReportTest, EachEventItsLineInTheLog) {
  ASSERT_TRUE(log) << error;
  report.Started("C:\\UTIL\\", false, "C:\\UTIL\\MORVELAN.EXE", "/2");
  report.AreaPassedOver(1, "Flagged", "flag");
  report.EntryPassedOver("/srv/a", "Long name.txt", "not-dos-name");
  report.AreaStarted(AreaTwo(), 1);
  report.EntryPassedOver("/srv/a", "Long name.txt", "not-dos-name");
  report.Renamed("D:\\MY AREA\\", "My Game.zip", "MYGAME~1.ZIP");
  report.EntryLeft("PART.ZIP", "being-written");
  report.EntryLeft("EMPTY.TXT", "empty");
  report.Appended("NEW.ZIP");
  report.Described(Source::kDiz, "NEW.ZIP", "A fine tool ");
  report.Described(Source::kFbbs, "OLD.ZIP", "Old");
  report.ListingDeleted("D:\\MY AREA\\FILES.BBS");
  report.ArchiverMissing("ARJ.EXE", "D:\\MY AREA\\B.ARJ");
  report.AreaEnded();
  report.RunTimeError("Runtime error 100 at D:\\MY AREA\\A.DIR.", "");
  report.RunTimeError("Runtime error 100 at D:\\A.DIR offset 147.", "D:\\A.DIR is 200 bytes long");
  // The totals are the run's appends and its FILE_ID.DIZ descriptions only.
  report.Ended("complete");

  EXPECT_EQ(
      LoggedLines(tree.Path("run.log")),
      (std::vector<std::string>{
          "START version=" MORVELAN_VERSION " program=C:\\UTIL\\MORVELAN.EXE arguments=/2",
          "SKIP-AREA record=1 title=Flagged reason=flag",
          "SKIP-ENTRY reason=not-dos-name dir=/srv/a name=\"Long name.txt\"",
          "SKIP-ENTRY reason=not-dos-name record=2 dir=/srv/a name=\"Long name.txt\"",
          "RENAME record=2 dir=\"D:\\\\MY AREA\\\\\" old=\"My Game.zip\" new=MYGAME~1.ZIP",
          "SKIP-ENTRY reason=being-written record=2 file=PART.ZIP",
          "SKIP-ENTRY reason=empty record=2 file=EMPTY.TXT",
          "APPEND record=2 title=\"New uploads\" file=NEW.ZIP list=\"D:\\\\MY AREA\\\\A.DIR\"",
          "DESCRIBE record=2 source=FILE_ID.DIZ file=NEW.ZIP list=\"D:\\\\MY AREA\\\\A.DIR\" text=\"A fine "
          "tool \"",
          "DESCRIBE record=2 source=FILES.BBS file=OLD.ZIP list=\"D:\\\\MY AREA\\\\A.DIR\" text=Old",
          "DELETE record=2 file=\"D:\\\\MY AREA\\\\FILES.BBS\"",
          "RUNTIME-ERROR text=\"Runtime error 100 at D:\\\\MY AREA\\\\A.DIR.\"",
          "RUNTIME-ERROR text=\"Runtime error 100 at D:\\\\A.DIR offset 147.\" detail=\"D:\\\\A.DIR is 200 "
          "bytes long\"",
          "COUNT tag=SKIP-ENTRY reason=being-written count=1",
          "COUNT tag=SKIP-ENTRY reason=empty count=1",
          "END result=complete added=1 diz=1",
      }));
}

// A failure is one line in the log and one on standard error, with the area's details inside
// its work.
TEST_F(RunReportTest, AFailureGoesToTheLogAndToStandardErrorAsOneLine) {
  ASSERT_TRUE(log) << error;
  ::testing::internal::CaptureStderr();
  report.Failed(Failure::kNoSuchArea, " There is no area #9 of 2 ", {}, {});
  report.Failed(Failure::kStart, "morvelan: MORVELAN.DRV line 2: no drive\r\n", {}, {});
  report.AreaStarted(AreaTwo(), 1);
  report.Failed(Failure::kList, "Error reading the .DIR file list.", {},
                {"not-found", "No such file or directory"});
  report.Failed(Failure::kList, "Error reading the .DIR file list.", "NEW.ZIP",
                {"read-only", "the drive is mounted read-only"});
  report.Failed(Failure::kHeader, "Error reading D:\\MY AREA\\A.DIR - 5", {},
                {"permission", "Permission denied"});
  report.Waiting("C:\\BBS\\FBOARDS.DAT");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(LoggedLines(tree.Path("run.log")),
            (std::vector<std::string>{
                "FAILURE text=\" There is no area #9 of 2 \" reason=no-such-area",
                "FAILURE text=\"morvelan: MORVELAN.DRV line 2: no drive\" reason=cannot-start",
                "FAILURE text=\"Error reading the .DIR file list.\" reason=not-found record=2 "
                "list=\"D:\\\\MY AREA\\\\A.DIR\" why=\"No such file or directory\"",
                "FAILURE text=\"Error reading the .DIR file list.\" reason=read-only record=2 "
                "list=\"D:\\\\MY AREA\\\\A.DIR\" file=NEW.ZIP why=\"the drive is mounted read-only\"",
                "FAILURE text=\"Error reading D:\\\\MY AREA\\\\A.DIR - 5\" reason=permission record=2 "
                "why=\"Permission denied\"",
                "WAIT lock=C:\\BBS\\FBOARDS.DAT",
            }));
  // On a terminal the screen says it all (the test's output is no terminal under ctest).
  if (!platform::TerminalIsLive()) {
    EXPECT_EQ(err,
              "morvelan: There is no area #9 of 2 reason=no-such-area\n"
              "morvelan: morvelan: MORVELAN.DRV line 2: no drive reason=cannot-start\n"
              "morvelan: Error reading the .DIR file list. reason=not-found record=2 list=\"D:\\\\MY "
              "AREA\\\\A.DIR\" why=\"No such file or directory\"\n"
              "morvelan: Error reading the .DIR file list. reason=read-only record=2 list=\"D:\\\\MY "
              "AREA\\\\A.DIR\" file=NEW.ZIP why=\"the drive is mounted read-only\"\n"
              "morvelan: Error reading D:\\MY AREA\\A.DIR - 5 reason=permission record=2 why=\"Permission "
              "denied\"\n"
              "morvelan: C:\\BBS\\FBOARDS.DAT is in use by another Morvelan run; waiting\n");
  }
}

// Each reason is counted under its tag, in the order it first came up; the log ends with the
// counts and the plain output with one line per tag.
TEST_F(RunReportTest, PassedOverThingsAreCountedByTagAndReason) {
  ASSERT_TRUE(log) << error;
  report.PassedOver("SKIP-ARCHIVE", "no-diz", {{"record", "2"}, {"file", "A.ZIP"}});
  report.PassedOver("SKIP-ENTRY", "being-written", {{"name", "UP.ZIP"}});
  report.PassedOver("SKIP-ARCHIVE", "damaged", {{"record", "2"}, {"file", "B.ZIP"}});
  report.PassedOver("SKIP-ARCHIVE", "no-diz", {{"record", "3"}, {"file", "C.ZIP"}});
  report.Ended("complete");

  EXPECT_EQ(LoggedLines(tree.Path("run.log")), (std::vector<std::string>{
                                                   "SKIP-ARCHIVE reason=no-diz record=2 file=A.ZIP",
                                                   "SKIP-ENTRY reason=being-written name=UP.ZIP",
                                                   "SKIP-ARCHIVE reason=damaged record=2 file=B.ZIP",
                                                   "SKIP-ARCHIVE reason=no-diz record=3 file=C.ZIP",
                                                   "COUNT tag=SKIP-ARCHIVE reason=no-diz count=2",
                                                   "COUNT tag=SKIP-ENTRY reason=being-written count=1",
                                                   "COUNT tag=SKIP-ARCHIVE reason=damaged count=1",
                                                   "END result=complete added=0 diz=0",
                                               }));
  EXPECT_EQ(report.Counts().SummaryLines(), (std::vector<std::string>{
                                                "Archives not described: 3 (no-diz 2, damaged 1)",
                                                "Files not listed: 1 (being-written 1)",
                                            }));
}

// The walk's names DOS cannot hold are counted and told once per area, however often a later
// lookup meets them again; a signal's end is logged with the signal and told in one line.
TEST_F(RunReportTest, NamesDosCannotHoldAreToldOncePerAreaAndASignalEndInOneLine) {
  ASSERT_TRUE(log) << error;
  ::testing::internal::CaptureStderr();
  report.AreaStarted(AreaTwo(), 1);
  report.ScanStarted();
  for (const char* name : {"My Cool Game v2.zip", "readme.first.txt", "a.zip", "b c", "d e", "f g"})
    report.EntryPassedOver("/srv/a", name, std::string_view(name) == "a.zip" ? "case-twin" : "not-dos-name");
  report.EntryPassedOver("/srv/a", "huge.bin", "too-large");
  report.ScanEnded();
  report.EntryPassedOver("/srv/a", "a.zip", "case-twin");
  report.AreaEnded();
  report.AreaStarted(AreaTwo(), 2);
  report.ScanStarted();
  report.EntryPassedOver("/srv/a", "one long name", "not-dos-name");
  report.Appended("ONE.ZIP");
  report.Appended("TWO.ZIP");
  report.AreaEnded();
  report.EndedBySignal("SIGTERM");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto lines = LoggedLines(tree.Path("run.log"));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "COUNT tag=SKIP-ENTRY reason=too-large count=1");
  EXPECT_EQ(lines.back(), "END result=signal signal=SIGTERM added=2 diz=0");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "COUNT tag=SKIP-ENTRY reason=not-dos-name count=6"), 1);
  if (!platform::TerminalIsLive()) {
    EXPECT_EQ(
        err,
        "morvelan: 6 files in D:\\MY AREA\\ have names DOS cannot hold and were not listed: My Cool Game "
        "v2.zip, a.zip, b c, d e, f g and 1 more\n"
        "morvelan: 1 file in D:\\MY AREA\\ has a name DOS cannot hold and was not listed: one long name\n"
        "morvelan: the run was ended by SIGTERM before it was complete; 2 new files were added and 0 "
        "FILE_ID.DIZ descriptions taken\n");
  }
}

// An archive's placeholder is told at its area's end, unless a later pass filled it; those the
// sysop can mend go to standard error, one line each or summed up past three.
TEST_F(RunReportTest, ArchivesLeftUndescribedAreToldAtTheAreasEnd) {
  ASSERT_TRUE(log) << error;
  ::testing::internal::CaptureStderr();
  report.AreaStarted(AreaTwo(), 1);
  const ArchiveOutcome failed{ArchiveReason::kDecoderFailed, "out-of-memory", ""};
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"})
    report.ArchiveNotDescribed(std::string("D:\\MY AREA\\") + name, failed);
  report.ArchiveNotDescribed("D:\\MY AREA\\E.ZIP", {ArchiveReason::kArchiverFailed, "exit-3", ""});
  report.ArchiveNotDescribed("D:\\MY AREA\\F.ZIP", {ArchiveReason::kNoMember, "", ""});
  report.ArchiveNotDescribed("D:\\MY AREA\\G.ZIP", {ArchiveReason::kNoMember, "", ""});
  report.Described(Source::kFbbs, "G.ZIP", "From the listing");
  EXPECT_EQ(LoggedLines(tree.Path("run.log")).size(), 1u) << "nothing before the area's end";
  report.AreaEnded();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> lines = LoggedLines(tree.Path("run.log"));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1],
            "SKIP-ARCHIVE reason=decoder-failed why=out-of-memory record=2 file=\"D:\\\\MY AREA\\\\A.ZIP\"");
  EXPECT_EQ(lines[5],
            "SKIP-ARCHIVE reason=archiver-failed why=exit-3 record=2 file=\"D:\\\\MY AREA\\\\E.ZIP\"");
  EXPECT_EQ(lines[6], "SKIP-ARCHIVE reason=no-diz record=2 file=\"D:\\\\MY AREA\\\\F.ZIP\"");
  if (!platform::TerminalIsLive()) {
    EXPECT_EQ(err,
              "morvelan: 4 archives in D:\\MY AREA\\ were not described: its decoder failed: A.ZIP, B.ZIP, "
              "C.ZIP and 1 more\n"
              "morvelan: D:\\MY AREA\\E.ZIP was not described: its archiver failed (exit-3)\n");
  }
}

TEST(ReasonCountsTest, NothingCountedSaysNothing) { EXPECT_TRUE(ReasonCounts().SummaryLines().empty()); }

}  // namespace
}  // namespace support
