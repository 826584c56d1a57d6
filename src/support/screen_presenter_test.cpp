#include "support/screen_presenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "support/screen_kit.h"
#include "testing/screen_rows.h"

namespace support {
namespace {

using testing_support::AttrAt;
using testing_support::Centred;
using testing_support::RowText;
using testing_support::TextAt;

const std::string kLine(1, '\xC4');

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
  screen.Checked(3);
  screen.Appended("A.ZIP", 1);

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

TEST_F(ScreenPresenterTest, AScanWithoutAPassAfterItClearsItsPanel) {
  StartArea();
  screen.ScanStarted();
  screen.ScanEnded(true);
  EXPECT_TRUE(Centred(14, " Area #2 : New Files ", 15, 3));
  screen.ScanStarted();
  screen.ScanEnded(false);
  ExpectPanelRowsClear();
}

TEST_F(ScreenPresenterTest, AListTheScanCannotOpenIsToldOnRow13) {
  StartArea();
  screen.ScanStarted();
  screen.Checked(1);
  screen.Failed(Failure::kList, "Error reading the .DIR file list.", "A.ZIP");
  EXPECT_TRUE(Centred(13, "Error reading the .DIR file list.", 13, 4));
  EXPECT_EQ(TextAt(48, 11, 3), "1  ");
  EXPECT_EQ(TextAt(48, 12, 1), "0");
}

TEST_F(ScreenPresenterTest, ThePassPanelItsCountsAndItsEnd) {
  StartArea();
  screen.PassStarted(Source::kFbbs);
  EXPECT_TRUE(Centred(10, " Area #2 : New Files ", 11, 3));
  EXPECT_EQ(TextAt(10, 10, 2), "\xDA\xC4");
  EXPECT_EQ(AttrAt(10, 10), 4 * 16 + 12);
  EXPECT_EQ(TextAt(71, 14, 1), "\xD9");
  EXPECT_EQ(TextAt(29, 11, 22), "YAX Files checked :  0");
  EXPECT_EQ(TextAt(29, 12, 22), "FBBS Desc's added :  0");
  screen.Checked(11);
  screen.Described(Source::kFbbs, "F7.ZIP", "seven", 2);
  EXPECT_EQ(TextAt(29, 11, 25), "YAX Files checked : 11   ");
  EXPECT_EQ(TextAt(29, 12, 25), "FBBS Desc's added : 2    ");
  EXPECT_EQ(AttrAt(29, 11), 4 * 16 + 14);
  EXPECT_EQ(AttrAt(49, 11), 4 * 16 + 15);
  EXPECT_EQ(AttrAt(50, 12), 4 * 16 + 15);

  // The end stands for a moment only: the panel's rows are cleared right after it.
  std::vector<std::array<platform::Cell, platform::TextScreen::kCells>> frames;
  platform::Screen().SetChangeListener([&] { frames.push_back(platform::Screen().Cells()); });
  screen.PassEnded(Source::kFbbs, 2);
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
  screen.DizLookup(true);
  EXPECT_EQ(TextAt(27, 14, 26), " Checking for FILE_ID.DIZ ");
  EXPECT_EQ(AttrAt(27, 14), 3 * 16 + 11);
  EXPECT_EQ(AttrAt(52, 14), 3 * 16 + 11);
  screen.DizLookup(false);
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
    screen.PassEnded(source, 0);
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
  screen.Failed(Failure::kList, "Error reading the .DIR file list.", {});
  EXPECT_TRUE(Centred(12, "Error reading the .DIR file list.", 14, 4));
  EXPECT_TRUE(Centred(10, " Area #2 : New Files ", 11, 3));
  EXPECT_EQ(TextAt(29, 11, 22), "YAX Files checked :  0");
}

}  // namespace
}  // namespace support
