#include "driver/run_loop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/screen_kit.h"
#include "support/screen_presenter.h"
#include "testing/board_builder.h"
#include "testing/fake_dos.h"
#include "testing/recorded_events.h"
#include "testing/screen_rows.h"

namespace driver {
namespace {

using testing_support::Area;
using testing_support::AttrAt;
using testing_support::Centred;
using testing_support::CentredColumn;
using testing_support::CharAt;
using testing_support::RowText;

// The row holds this text, centred, in fg on black, and nothing else.
void ExpectOnlyCentred(int row, const std::string& text, int fg) {
  EXPECT_TRUE(testing_support::Centred(row, text, fg));
  // RowText gives the row without its trailing blanks, so this comparison catches remains of a
  // longer earlier text on either side. A text centred at column 2 must have exactly one space
  // before it.
  EXPECT_EQ(RowText(row), std::string(CentredColumn(text) - 1, ' ') + text) << "row " << row;
}

struct SeenArea {
  std::string dirBase, areaDir, title, row9;
  int64_t areaCounter;
  int64_t record;
  int row9Attr;
};

class RunDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screen is shared by the whole process, so what an earlier test drew would otherwise
    // still be there.
    platform::Screen().ClearScreen();
    dos.freeSpace = {{3, 1 << 20}, {4, 1 << 20}};
    run.dos = &dos;
    run.events = &events;
    run.programDir = "C:\\BBS\\UTIL\\";
    dos.AddFile("C:\\BBS\\FBOARDS.DAT", "");
    scan = [this](support::RunState& state, const support::Area& area) {
      seen.push_back(
          {area.dirBase, area.areaDir, area.title, RowText(9), area.number, area.record, AttrAt(40, 9)});
      // Two files appended, one described from its FILE_ID.DIZ and one from FILES.BBS.
      state.Tell().Appended("A.ZIP");
      state.Tell().Appended("B.ZIP");
      state.Tell().Described(support::Source::kDiz, "A.ZIP", "Tool");
      state.Tell().Described(support::Source::kFbbs, "B.ZIP", "Game");
      // Dirties the rows under the area line in other colours, so that a test can tell whether the
      // end of the run clears them, attributes included.
      for (int row = 10; row <= 14; ++row) support::PutText(1, row, 7, 1, std::string(80, '#'));
    };
  }
  void Config(const std::string& text) { dos.AddFile("C:\\BBS\\UTIL\\MORVELAN.CFG", text); }
  // Records are appended in call order and numbered from 1, flagged ones included, so the order of
  // the Add calls decides the record numbers a test expects.
  void Add(const Area& area) { dos.files["C:\\BBS\\FBOARDS.DAT"] += testing_support::AreaRecordBytes(area); }
  // RunLoop expects the banner to be on screen already, so it is drawn here first. Started goes
  // straight to the presenter and so is not among the recorded events.
  RunEnd Run(std::vector<std::string> args = {}) {
    support::ScreenPresenter::ShowBanner();
    presenter.Started(run.programDir, false, "", "");
    return RunLoop(run, args, scan);
  }

  testing_support::FakeDos dos;
  support::ScreenPresenter presenter;
  testing_support::RecordedEvents recorded;
  support::EventFanOut events{{&presenter, &recorded}};
  support::RunState run;
  std::vector<SeenArea> seen;
  AreaScan scan;
};

TEST_F(RunDriverTest, MissingConfigurationIsReportedUnderTheBanner) {
  run.programDir = "C:\\BBS\\UTIL\\";
  EXPECT_EQ(Run(), RunEnd::kConfigMissing);
  ExpectOnlyCentred(1, std::string(support::kBanner), 14);
  EXPECT_EQ(RowText(3), "C:\\BBS\\UTIL\\MORVELAN.CFG not found.");
  EXPECT_EQ(AttrAt(1, 3), 7);
  EXPECT_EQ(RowText(4), "");
  const platform::Cursor cursor = platform::Screen().GetCursor();
  EXPECT_EQ(cursor.col, 0);
  EXPECT_EQ(cursor.row, 4);
  EXPECT_TRUE(cursor.visible);
  // The configuration is read before the board's path is known, so a run without one must not have
  // touched the database at all.
  for (const std::string& entry : dos.log) EXPECT_EQ(entry.find("FBOARDS"), std::string::npos) << entry;
}

TEST_F(RunDriverTest, WalksTheTableAndEndsWithTheTotals) {
  // The lines are, in order, the board's directory, the kill-FBBS answer, the sysop's name and the
  // .DIZ answer. The directory is given in lower case without a final backslash, and the panel
  // must show it as C:\BBS\.
  Config("c:\\bbs\r\nyes\r\nJane Doe\r\nno\r\n");
  Add({"^4First^0 Area", "ONE", "d:\\files\\one"});
  // The last value, 1, flags the record so that it is left out. The next area therefore keeps
  // record number 3 but is shown as #1.
  Add({"Skipped", "S", "D:\\S", 1});
  Add({"Second", "TWO", "C:\\FILES\\TWO\\"});
  ASSERT_EQ(Run(), RunEnd::kComplete);

  ASSERT_EQ(seen.size(), 2u);
  // The list path is the upper-cased directory, a backslash if it lacks one, and the list name;
  // the area's directory is that path up to its last backslash.
  EXPECT_EQ(seen[0].dirBase, "D:\\FILES\\ONE\\ONE");
  EXPECT_EQ(seen[0].areaDir, "D:\\FILES\\ONE\\");
  EXPECT_EQ(seen[0].title, "First Area");
  EXPECT_EQ(seen[0].areaCounter, 0);
  const std::string first = "Checking Area #0 : First Area";
  EXPECT_EQ(seen[0].row9, std::string(CentredColumn(first) - 1, ' ') + first);
  EXPECT_EQ(seen[0].row9Attr, 15);
  EXPECT_EQ(seen[1].dirBase, "C:\\FILES\\TWO\\TWO");
  EXPECT_EQ(seen[1].areaCounter, 1);
  EXPECT_EQ(seen[1].record, 3);
  const std::string second = "Checking Area #1 : Second";
  EXPECT_EQ(seen[1].row9, std::string(CentredColumn(second) - 1, ' ') + second);
  EXPECT_EQ(run.areaCounter, 2);
  EXPECT_EQ(run.config.sysopName, "Jane Doe");
  EXPECT_TRUE(run.config.killFbbs);

  ExpectOnlyCentred(1, std::string(support::kBanner), 14);
  EXPECT_EQ(CentredColumn(std::string(support::kBanner)), 2);
  EXPECT_EQ(AttrAt(40, 2), 11);
  EXPECT_EQ(CharAt(10, 3), 0xDA);  // single-line frame, 9 on 0
  EXPECT_EQ(CharAt(71, 8), 0xD9);
  EXPECT_EQ(AttrAt(10, 3), 9);
  EXPECT_EQ(CharAt(10, 5), 0xB3);
  EXPECT_TRUE(Centred(4, "FBOARDS.DAT Path : C:\\BBS\\", 14));
  EXPECT_TRUE(Centred(5, "Kill FBBS : Yes", 14));
  EXPECT_TRUE(Centred(6, "Sysop Name : Jane Doe", 14));
  EXPECT_TRUE(Centred(7, "Use .DIZ? : No", 14));

  ExpectOnlyCentred(9, "A total of 4 new files were added.", 15);
  ExpectOnlyCentred(10, "A total of 2 new FILE_ID.DIZ descriptions were added.", 15);
  EXPECT_EQ(RowText(11), "");
  ExpectOnlyCentred(12, "Morvelan run complete", 7);
  EXPECT_EQ(RowText(13), "");
  EXPECT_EQ(RowText(14), "");
  EXPECT_EQ(AttrAt(1, 11), 7) << "rows are cleared in the normal colours";
  const platform::Cursor cursor = platform::Screen().GetCursor();
  EXPECT_EQ(cursor.col, 0);
  EXPECT_EQ(cursor.row, 12);
  EXPECT_TRUE(cursor.visible);
}

TEST_F(RunDriverTest, NoAreaProcessedGivesTheNothingFoundTotals) {
  Config("C:\\BBS\r\n");
  Add({"Flagged", "F", "D:\\F", 1});
  // The argument counts areas from 1 while the screen counts from 0, so /1 is shown as area #0.
  // Its record is flagged, so nothing is scanned, yet the run still ends as complete.
  ASSERT_EQ(Run({"/1"}), RunEnd::kComplete);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(Centred(8, " Adding lost files in only area #0 ", 14));
  ExpectOnlyCentred(9, "No new files were found", 12);
  ExpectOnlyCentred(10, "No new FILE_ID.DIZ descriptions were found", 12);
  ExpectOnlyCentred(12, "Morvelan run complete", 7);
}

TEST_F(RunDriverTest, AnAreaWhoseListPathHoldsNoBackslashIsPassedOver) {
  Config("C:\\BBS\r\n");
  // The directory is so long that the list path is cut before any backslash is added, which leaves
  // no directory to scan.
  Add({"Relative", "R", "D:" + std::string(40, 'R')});
  Add({"Real", "REAL", "D:\\REAL"});
  ASSERT_EQ(Run(), RunEnd::kComplete);
  EXPECT_EQ(recorded.Starting("passed over"),
            std::vector<std::string>{"passed over 1 Relative no-directory"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Real");
  // The number on screen follows the position in the table, here 2 and so #1, while the area's own
  // number counts only areas really scanned and is still 0.
  EXPECT_EQ(seen[0].row9,
            std::string(CentredColumn("Checking Area #1 : Real") - 1, ' ') + "Checking Area #1 : Real");
  EXPECT_EQ(seen[0].areaCounter, 0);
}

TEST_F(RunDriverTest, ALongDatabasePathIsCentredOnTheWholeRow) {
  const std::string dir = "C:\\" + std::string(47, 'B');
  Config(dir + "\r\n");
  dos.AddFile(dir + "\\FBOARDS.DAT", "");
  ASSERT_EQ(Run(), RunEnd::kComplete);
  const std::string line = "FBOARDS.DAT Path : " + dir + "\\";
  // 19 characters of label, 50 of directory and the final backslash make 70, so the text starts at
  // column 5 and reaches column 74, past the frame at columns 10 and 71.
  ASSERT_EQ(line.size(), 70u);
  EXPECT_TRUE(Centred(4, line, 14));
  EXPECT_EQ(CharAt(10, 4), line[10 - 5]) << "the text covers the panel's left side";
  EXPECT_EQ(CharAt(71, 4), line[71 - 5]) << "and its right side";
}

TEST_F(RunDriverTest, MissingDatabaseEndsAfterThePanel) {
  Config("C:\\NOWHERE\r\n");
  ASSERT_EQ(Run(), RunEnd::kDatabaseMissing);
  // The message is 22 characters long and is written from column 1 over the panel's top border;
  // the 23rd character is the border still showing behind it.
  EXPECT_EQ(RowText(3).substr(0, 23), "C:\\NOWHERE\\ not found.\xC4");
  EXPECT_TRUE(Centred(5, "Kill FBBS : No", 14)) << "not erased";
  const platform::Cursor cursor = platform::Screen().GetCursor();
  EXPECT_EQ(cursor.col, 0);
  EXPECT_EQ(cursor.row, 4);
  EXPECT_TRUE(cursor.visible);
  EXPECT_TRUE(seen.empty());
}

TEST(ExitCodeTest, ByHowTheRunEnded) {
  EXPECT_EQ(ExitCodeOf(RunEnd::kComplete), 0);
  EXPECT_EQ(ExitCodeOf(RunEnd::kLockHeld), 75);
  for (const RunEnd end : {RunEnd::kConfigMissing, RunEnd::kDatabaseMissing, RunEnd::kAreaOutOfRange})
    EXPECT_EQ(ExitCodeOf(end), 1);
}

// Another run holds the program directory (before the configuration is read) or the board
// (after the panel): the run names it on row 9 and opens nothing more.
TEST_F(RunDriverTest, AnotherRunHoldingALockEndsTheRunBeforeItTouchesAnything) {
  struct Case {
    std::string held;
    // Whether the panel is already drawn when this lock is refused: the program directory is
    // locked before the configuration is read, the board after it is shown.
    bool panel;
  };
  for (const Case& c : {Case{"C:\\BBS\\UTIL\\", false}, Case{"C:\\BBS\\FBOARDS.DAT", true}}) {
    SCOPED_TRACE(c.held);
    // Both cases share one fixture, so the first one's screen and log must not satisfy the second
    // one's checks.
    platform::Screen().ClearScreen();
    dos.log.clear();
    Config("C:\\BBS\r\n");
    Add({"Area", "A", "D:\\A"});
    dos.heldElsewhere = {c.held};
    ASSERT_EQ(Run(), RunEnd::kLockHeld);
    EXPECT_TRUE(Centred(9, " " + c.held + " is in use by another Morvelan run ", 12));
    // Column 10 of row 3 is the panel's top left corner, blank when the panel was never drawn.
    EXPECT_EQ(CharAt(10, 3) != ' ', c.panel);
    const platform::Cursor cursor = platform::Screen().GetCursor();
    EXPECT_EQ(cursor.col, 0);
    EXPECT_EQ(cursor.row, 12);
    EXPECT_TRUE(cursor.visible);
    EXPECT_TRUE(seen.empty());
    const auto lockAt = std::find(dos.log.begin(), dos.log.end(), "lock " + c.held);
    ASSERT_NE(lockAt, dos.log.end());
    EXPECT_EQ(lockAt + 1, dos.log.end()) << "nothing after the lock: " << dos.log.back();
  }
}

TEST_F(RunDriverTest, WithWaitTheRunSaysOnceThatItWaitsAndThenGoesOn) {
  run.waitForOtherRun = true;
  Config("C:\\BBS\r\n");
  Add({"Area", "A", "D:\\A"});
  dos.heldElsewhere = {"C:\\BBS\\FBOARDS.DAT"};
  std::string row9WhileWaiting;
  // The database is opened only after its lock is had and before the first area line is drawn, so
  // row 9 is sampled between the two.
  dos.onLog = [&](const std::string& line) {
    if (line == "open C:\\BBS\\FBOARDS.DAT") row9WhileWaiting = RowText(9);
  };
  ASSERT_EQ(Run(), RunEnd::kComplete);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].row9,
            std::string(CentredColumn("Checking Area #0 : Area") - 1, ' ') + "Checking Area #0 : Area");
  EXPECT_EQ(row9WhileWaiting, "") << "the waiting line is gone once the lock is had";
  // The program directory was free, so the board is the one path waited for, and it is told once
  // however often the waiter is asked.
  EXPECT_EQ(recorded.Starting("waiting"), std::vector<std::string>{"waiting C:\\BBS\\FBOARDS.DAT"});
}

}  // namespace
}  // namespace driver
