#include "support/screen_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "testing/screen_rows.h"

namespace support {
namespace {

using testing_support::AttrAt;
using testing_support::Centred;
using testing_support::CentredColumn;
using testing_support::RowText;
using testing_support::TextAt;

TEST(TotalsTest, LinesByCount) {
  struct Case {
    int64_t total;
    std::string lost;
    std::string diz;
    int fg;
  };
  const Case cases[] = {
      {0, "No new files were found", "No new FILE_ID.DIZ descriptions were found", 12},
      {1, "One 1 new file was added.", "One 1 new FILE_ID.DIZ description was added.", 15},
      {2, "A total of 2 new files were added.", "A total of 2 new FILE_ID.DIZ descriptions were added.", 15},
      // Past the 16-bit range the true count is shown, never a wrapped negative one.
      {40000, "A total of 40000 new files were added.",
       "A total of 40000 new FILE_ID.DIZ descriptions were added.", 15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LostAddedLine(c.total).text, c.lost);
    EXPECT_EQ(LostAddedLine(c.total).fg, c.fg);
    EXPECT_EQ(DizFoundLine(c.total).text, c.diz);
    EXPECT_EQ(DizFoundLine(c.total).fg, c.fg);
  }
}

class ScreenPresenterTest : public ::testing::Test {
 protected:
  ScreenPresenterTest() { platform::Screen().ClearScreen(); }

  // Area #2 at table position 3.
  void StartArea() {
    Area area;
    area.title = "New Files";
    area.number = 2;
    screen.AreaStarted(area, 3);
  }
  void ExpectPanelRowsClear() {
    for (int row = 10; row <= 14; ++row) {
      EXPECT_EQ(RowText(row), "") << row;
      EXPECT_EQ(AttrAt(1, row), 7) << row;
      EXPECT_EQ(AttrAt(40, row), 7) << row;
    }
  }

  ScreenPresenter screen;
};

TEST_F(ScreenPresenterTest, TheScanPanelAndItsCounters) {
  StartArea();
  EXPECT_TRUE(Centred(9, "Checking Area #2 : New Files", 15));
  screen.ScanStarted();
  for (int i = 0; i < 3; ++i) screen.Checked();
  screen.Appended("A.ZIP");

  EXPECT_EQ(RowText(9), "");
  EXPECT_EQ(TextAt(10, 10, 62), "\xDA" + std::string(16, '\xC4') + " Searching for lost files " +
                                    std::string(18, '\xC4') + "\xBF");
  EXPECT_EQ(TextAt(10, 11, 62),
            "\xB3" + std::string(18, ' ') + "DOS Files checked: 3  " + std::string(20, ' ') + "\xB3");
  EXPECT_EQ(TextAt(29, 12, 22), "YAX Files added  : 1  ");
  EXPECT_TRUE(Centred(14, " Area #2 : New Files ", 15, 3));
  EXPECT_TRUE(Centred(10, " Searching for lost files ", 11, 3));
  EXPECT_EQ(AttrAt(10, 10), 0x4C);
  EXPECT_EQ(AttrAt(29, 11), 0x4E);
  EXPECT_EQ(AttrAt(48, 11), 0x4F);
  EXPECT_EQ(AttrAt(48, 12), 0x4F);
  EXPECT_EQ(AttrAt(71, 13), 0x4C);
}

// The panel of a scan stays for the pass that draws over it; one that added nothing, with no pass
// after it, goes with its area. A scan that added files keeps its panel until the next area's.
TEST_F(ScreenPresenterTest, AScanWithoutAPassAfterItClearsItsPanel) {
  StartArea();
  screen.ScanStarted();
  screen.ScanEnded();
  EXPECT_TRUE(Centred(14, " Area #2 : New Files ", 15, 3));
  screen.AreaEnded();
  ExpectPanelRowsClear();

  StartArea();
  screen.ScanStarted();
  screen.Appended("A.ZIP");
  screen.ScanEnded();
  screen.AreaEnded();
  EXPECT_EQ(TextAt(29, 12, 22), "YAX Files added  : 1  ");

  StartArea();
  screen.ScanStarted();
  screen.ScanEnded();
  screen.PassStarted(Source::kFbbs);
  screen.Checked();
  screen.Failed(Failure::kList, "Error reading the .DIR file list.", {}, {});
  screen.AreaEnded();
  EXPECT_TRUE(Centred(12, "Error reading the .DIR file list.", 14, 4)) << "a failed pass's panel stays";
}

TEST_F(ScreenPresenterTest, AListTheScanCannotOpenIsToldOnRow13) {
  StartArea();
  screen.ScanStarted();
  screen.Checked();
  screen.Failed(Failure::kList, "Error reading the .DIR file list.", "A.ZIP", {});
  EXPECT_TRUE(Centred(13, "Error reading the .DIR file list.", 13, 4));
  EXPECT_EQ(TextAt(48, 11, 3), "1  ");
  EXPECT_EQ(TextAt(48, 12, 1), "0");
}

TEST_F(ScreenPresenterTest, ThePassPanelItsCountsAndItsEnd) {
  StartArea();
  // The scan's counts are its own: the pass counts from 0.
  screen.ScanStarted();
  screen.Checked();
  screen.Appended("F1.ZIP");
  screen.ScanEnded();
  screen.PassStarted(Source::kFbbs);
  EXPECT_TRUE(Centred(10, " Area #2 : New Files ", 11, 3));
  EXPECT_EQ(TextAt(10, 10, 2), "\xDA\xC4");
  EXPECT_EQ(AttrAt(10, 10), 4 * 16 + 12);
  EXPECT_EQ(TextAt(71, 14, 1), "\xD9");
  EXPECT_EQ(TextAt(29, 11, 22), "YAX Files checked :  0");
  EXPECT_EQ(TextAt(29, 12, 22), "FBBS Desc's added :  0");
  for (int i = 0; i < 11; ++i) screen.Checked();
  screen.Described(Source::kFbbs, "F6.ZIP", "six");
  screen.Described(Source::kFbbs, "F7.ZIP", "seven");
  EXPECT_EQ(TextAt(29, 11, 25), "YAX Files checked : 11   ");
  EXPECT_EQ(TextAt(29, 12, 25), "FBBS Desc's added : 2    ");
  EXPECT_EQ(AttrAt(29, 11), 4 * 16 + 14);
  EXPECT_EQ(AttrAt(49, 11), 4 * 16 + 15);
  EXPECT_EQ(AttrAt(50, 12), 4 * 16 + 15);

  // The end stands for a moment only: the panel's rows are cleared right after it.
  std::vector<std::array<platform::Cell, platform::TextScreen::kCells>> frames;
  platform::Screen().SetChangeListener([&] { frames.push_back(platform::Screen().Cells()); });
  screen.PassEnded(Source::kFbbs);
  platform::Screen().SetChangeListener({});
  ExpectPanelRowsClear();
  ASSERT_FALSE(frames.empty());
  const auto full = std::find_if(frames.begin(), frames.end(), [](const auto& cells) {
    platform::Screen().SetCells(cells);
    return Centred(13, "Description Update Complete", 15, 4);
  });
  ASSERT_NE(full, frames.end());
  EXPECT_EQ(TextAt(29, 12, 25), "FBBS Desc's added : 2    ");
}

TEST_F(ScreenPresenterTest, TheFileIdDizLookupShowsItsLabelOnTheBottomEdge) {
  StartArea();
  screen.PassStarted(Source::kDiz);
  EXPECT_EQ(TextAt(29, 12, 22), ".DIZ Desc's added :  0");
  screen.LookupStarted("C:\\FILES\\A.ZIP");
  EXPECT_EQ(TextAt(27, 14, 26), " Checking for FILE_ID.DIZ ");
  EXPECT_EQ(AttrAt(27, 14), 3 * 16 + 11);
  EXPECT_EQ(AttrAt(52, 14), 3 * 16 + 11);
  screen.LookupEnded("C:\\FILES\\A.ZIP", {ArchiveReason::kNoMember, {}, {}});
  // The label's cells (27 to 52) and more, 23 to 57, are the panel's edge again.
  EXPECT_EQ(TextAt(22, 14, 37), std::string(37, '\xC4'));
  EXPECT_EQ(AttrAt(23, 14), 4 * 16 + 12);
  EXPECT_EQ(AttrAt(57, 14), 4 * 16 + 12);
}

TEST_F(ScreenPresenterTest, APassThatWroteNothingSaysNone) {
  StartArea();
  for (const Source source : {Source::kDiz, Source::kFbbs}) {
    screen.PassStarted(source);
    std::optional<std::array<platform::Cell, platform::TextScreen::kCells>> atComplete;
    platform::Screen().SetChangeListener([&] {
      if (!atComplete && TextAt(27, 13, 11) == "Description") atComplete = platform::Screen().Cells();
    });
    screen.PassEnded(source);
    platform::Screen().SetChangeListener({});
    ASSERT_TRUE(atComplete);
    platform::Screen().SetCells(*atComplete);
    EXPECT_EQ(TextAt(29, 12, 25),
              std::string(source == Source::kDiz ? ".DIZ" : "FBBS") + " Desc's added :  None");
    EXPECT_EQ(AttrAt(50, 12), 4 * 16 + 11);
  }
}

TEST_F(ScreenPresenterTest, AListAPassCannotOpenIsToldOnRow12AndThePanelStays) {
  StartArea();
  screen.PassStarted(Source::kFbbs);
  screen.Failed(Failure::kList, "Error reading the .DIR file list.", {}, {});
  EXPECT_TRUE(Centred(12, "Error reading the .DIR file list.", 14, 4));
  EXPECT_TRUE(Centred(10, " Area #2 : New Files ", 11, 3));
  EXPECT_EQ(TextAt(29, 11, 22), "YAX Files checked :  0");
}

TEST_F(ScreenPresenterTest, EachFailureWhereItIsShown) {
  struct Case {
    Failure failure;
    std::string text;
    int row;
    int attr;  // of the text's first cell
    bool console;
    int cursorRow;  // 0: not looked at
  };
  const Case cases[] = {
      // Console text at the cursor, under the banner, and the cursor below it, shown.
      {Failure::kDatabaseMissing, "C:\\BBS\\ not found.", 3, 7, true, 5},
      {Failure::kConfigMissing, "C:\\UTIL\\MORVELAN.CFG not found.", 3, 7, true, 5},
      {Failure::kNoSuchArea, " There is no area #10 of 10 ", 9, 12, false, 13},
      {Failure::kInUse, " C:\\UTIL\\ is in use by another Morvelan run ", 9, 12, false, 13},
      {Failure::kTooManyAreas, " Only the first 1024 of 1026 usable areas are processed ", 8, 12, false, 0},
      {Failure::kHeader, "Error reading C:\\FILES\\NEW.DIR - 5", 13, 1 * 16 + 11, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::Screen().ClearScreen();
    platform::Screen().SetCursor({0, 2, 6, 7, false});
    screen.Failed(c.failure, c.text, {}, {});
    if (c.console) {
      EXPECT_EQ(RowText(c.row), c.text);
      EXPECT_EQ(AttrAt(1, c.row), c.attr);
    } else {
      EXPECT_TRUE(Centred(c.row, c.text, c.attr % 16, c.attr / 16));
    }
    const platform::Cursor cursor = platform::Screen().GetCursor();
    if (c.cursorRow != 0) {
      EXPECT_EQ(cursor.col, 0);
      EXPECT_EQ(cursor.row, c.cursorRow - 1);
      EXPECT_EQ(cursor.visible, c.failure != Failure::kConfigMissing) << "never hidden before the panel";
    }
  }
}

TEST_F(ScreenPresenterTest, SingleAreaModeOnRow8) {
  screen.SingleArea(9);
  EXPECT_TRUE(Centred(8, " Adding lost files in only area #9 ", 14));
}

TEST_F(ScreenPresenterTest, AWaitOnRow9IsClearedOnceTheLockIsTaken) {
  screen.Waiting("C:\\UTIL\\");
  EXPECT_TRUE(Centred(9, " C:\\UTIL\\ is in use by another Morvelan run; waiting ", 14));
  screen.Locked("C:\\UTIL\\", true);
  EXPECT_EQ(RowText(9), "");
  // Before the configuration panel, console text goes under the banner again.
  EXPECT_EQ(platform::Screen().GetCursor().row, 2);
  EXPECT_EQ(platform::Screen().GetCursor().col, 0);
}

// A wait that ends without the lock leaves the failure alone on the row, no end of the longer
// waiting line beside it.
TEST_F(ScreenPresenterTest, AWaitThatEndsWithoutTheLockLeavesOnlyTheFailure) {
  const std::string failure = " C:\\UTIL\\ is in use by another Morvelan run ";
  screen.Waiting("C:\\UTIL\\");
  screen.Failed(Failure::kInUse, failure, {}, {});
  EXPECT_TRUE(Centred(9, failure, 12));
  EXPECT_EQ(RowText(9), std::string(static_cast<std::size_t>(CentredColumn(failure) - 1), ' ') +
                            failure.substr(0, failure.size() - 1));
}

}  // namespace
}  // namespace support
