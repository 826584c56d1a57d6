#include "support/screen_presenter.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace support
