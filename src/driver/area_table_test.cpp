#include "driver/area_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/board_builder.h"
#include "testing/fake_dos.h"
#include "testing/recorded_events.h"

namespace driver {
namespace {

using testing_support::Area;
using testing_support::AreaRecordBytes;

AreaRecord Decoded(const std::string& bytes) {
  // Decode takes a span of fixed size, hence the array. The copy checks no bounds, so bytes must
  // not be longer than one record.
  std::array<uint8_t, kAreaRecordSizeBytes> raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  return AreaRecord::Decode(raw);
}

TEST(AreaRecordTest, DecodesEachFieldAtItsOffset) {
  // 0x81 sets a second bit beside bit 0, which shows that the flags byte comes back unmasked.
  std::string bytes = AreaRecordBytes({"^4New ^0Files", "NEW", "D:\\FILES\\NEW", 0x81});
  bytes.replace(128, 4, "\xFF\xFF\xFF\xFF");  // reserved: not read
  const AreaRecord record = Decoded(bytes);
  EXPECT_EQ(record.areaName, "^4New ^0Files");
  EXPECT_EQ(record.listBaseName, "NEW");
  EXPECT_EQ(record.areaPath, "D:\\FILES\\NEW");
  EXPECT_EQ(record.areaFlags, 0x81);
}

TEST(AreaRecordTest, BytesAfterATextAreNotPartOfIt) {
  std::string bytes = AreaRecordBytes({"AB", "NEW", "D:\\X"});
  bytes[3] = 'Z';  // inside AreaName's field, after its two characters
  EXPECT_EQ(Decoded(bytes).areaName, "AB");
}

TEST(AreaRecordTest, AnOversizedLengthByteStaysInsideItsField) {
  std::string bytes = AreaRecordBytes({std::string(39, 'N'), "BASE", "D:\\X"});
  // Both lengths exceed their fields, so the reads must stop at 39 and 8 characters.
  bytes[0] = static_cast<char>(200);
  bytes[40] = static_cast<char>(255);
  const AreaRecord record = Decoded(bytes);
  EXPECT_EQ(record.areaName, std::string(39, 'N'));
  // BASE fills four of the eight characters and zero bytes fill the rest. The explicit length
  // keeps those zeros, where a plain literal would end at the first.
  EXPECT_EQ(record.listBaseName, std::string("BASE\0\0\0\0", 8));
}

TEST(AreaEntryTest, DirBaseAndTitle) {
  struct Case {
    Area area;
    std::string dirBase;
    std::string title;
  };
  // In the long case the directory with its closing backslash takes 31 of the 35 characters, which
  // leaves room for four of LONGBASE. In the last case the colour codes are gone before the cut,
  // so all 26 letters fit and the digits are lost.
  const Case cases[] = {
      {{"New", "NEW", "d:\\files\\new"}, "D:\\FILES\\NEW\\NEW", "New"},
      {{"New", "NEW", "D:\\FILES\\NEW\\"}, "D:\\FILES\\NEW\\NEW", "New"},
      // The list base name keeps its case.
      {{"New", "new", "D:\\FILES"}, "D:\\FILES\\new", "New"},
      // Cut to 35: the list is looked for under the cut name.
      {{"Long", "LONGBASE", "D:\\A234567890\\B234567890\\C2345"},
       "D:\\A234567890\\B234567890\\C2345\\LONG",
       "Long"},
      {{"^4Files^0 Area", "F", "C:\\F"}, "C:\\F\\F", "Files Area"},
      {{"^1ABCDEFGHIJ^2KLMNOPQRSTUVWXYZ0123", "F", "C:\\F"}, "C:\\F\\F", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
  };
  for (const Case& c : cases) {
    const AreaEntry entry = EntryFor(Decoded(AreaRecordBytes(c.area)));
    EXPECT_EQ(entry.dirBase, c.dirBase) << c.area.path;
    EXPECT_EQ(entry.title, c.title) << c.area.name;
  }
}

TEST(TakeTest, FlagsAndDrives) {
  struct Case {
    std::string path;
    uint8_t flags;
    bool taken;
    std::string freeQuery;  // the drive asked, "" when none is asked
  };
  const Case cases[] = {
      {"D:\\FILES", 0, true, "free 4"},
      {"d:\\files", 0, true, "free 4"},  // same drive as upper case
      {"D:\\FILES", 0x01, false, ""},
      {"D:\\FILES", 0xFE, true, "free 4"},  // only bit 0 counts
      {"E:\\FULL", 0, false, "free 5"},     // no free bytes
      {"F:\\GONE", 0, false, "free 6"},     // no such drive
      {"\\FILES", 0, false, "free 28"},     // a backslash is code 92
      {"@:\\HERE", 0, true, "free 0"},      // the current drive
      {"", 0, false, ""},
      {"1:\\X", 0, false, ""},
      {" D:\\X", 0, false, ""},
  };
  for (const Case& c : cases) {
    testing_support::FakeDos dos;
    dos.freeSpace = {{0, 4096}, {4, 4096}, {5, 0}};
    const bool taken = !PassOverReason(dos, Decoded(AreaRecordBytes({"A", "A", c.path, c.flags})));
    EXPECT_EQ(taken, c.taken) << "'" << c.path << "' flags " << int(c.flags);
    EXPECT_EQ(dos.log,
              c.freeQuery.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.freeQuery})
        << c.path;
  }
}

class SelectAreasTest : public ::testing::Test {
 protected:
  // Tests that loop over cases also call this directly, so that each case sees only its own event
  // lines.
  void SetUp() override {
    events.lines.clear();
    dos.freeSpace = {{3, 1 << 20}, {4, 1 << 20}};
    run.dos = &dos;
    run.events = &events;
    run.config.fboardsDir = "C:\\BBS\\";
    dos.AddFile("C:\\BBS\\FBOARDS.DAT", "");
  }
  // Appends to the file's bytes, so records are numbered from 0 in the order of the calls.
  void Add(const Area& area) { dos.files["C:\\BBS\\FBOARDS.DAT"] += AreaRecordBytes(area); }
  void AddNumbered(int count) {
    for (int k = 0; k < count; ++k) {
      // The name carries the record index, not the argument: argument 10 selects "Area 9".
      const std::string number = std::to_string(k);
      Add({"Area " + number, "A" + number, "D:\\A"});
    }
  }
  Selection Select(int32_t argument) {
    run.areaArgument = argument;
    return SelectAreas(run, table);
  }

  testing_support::FakeDos dos;
  testing_support::RecordedEvents events;
  support::RunState run;
  AreaTable table;
};

TEST_F(SelectAreasTest, AllAreasTakesUsableAreasInFileOrderWithoutGaps) {
  // Refused records stand before and between the usable ones, so a position kept for either would
  // shift the titles checked below.
  Add({"Flagged", "F", "D:\\F", 1});
  Add({"First", "ONE", "D:\\ONE"});
  Add({"Missing", "M", "G:\\M"});
  Add({"Second", "TWO", "c:\\two"});
  ASSERT_EQ(Select(0), Selection::kSelected);
  ASSERT_EQ(table.AreaCount(), 2);
  EXPECT_EQ(table.At(1).title, "First");
  EXPECT_EQ(table.At(1).dirBase, "D:\\ONE\\ONE");
  EXPECT_EQ(table.At(2).title, "Second");
  EXPECT_EQ(table.At(2).dirBase, "C:\\TWO\\TWO");
  EXPECT_EQ(events.Starting("single"), std::vector<std::string>{});
  EXPECT_EQ(events.Starting("failed"), std::vector<std::string>{});
}

TEST_F(SelectAreasTest, EmptyDatabaseGivesAnEmptyTable) {
  EXPECT_EQ(Select(0), Selection::kSelected);
  EXPECT_EQ(table.AreaCount(), 0);
}

TEST_F(SelectAreasTest, SingleAreaInRangeIsAnnounced) {
  AddNumbered(10);
  ASSERT_EQ(Select(10), Selection::kSelected);
  EXPECT_EQ(events.lines, std::vector<std::string>{"single area 9"});
  ASSERT_EQ(table.AreaCount(), 1);
  EXPECT_EQ(table.At(1).title, "Area 9");
}

TEST_F(SelectAreasTest, SingleAreaOutOfRange) {
  struct Case {
    int records;
    int32_t argument;
    std::string message;
  };
  // Argument 11 means record 10, one past the last of ten. Argument -1 gives -1 - 1 = -2, and an
  // empty database has not even record 0.
  const Case cases[] = {
      {10, 11, " There is no area #10 of 10 "},
      {10, -1, " There is no area #-2 of 10 "},
      {0, 1, " There is no area #0 of 0 "},
  };
  for (const Case& c : cases) {
    SetUp();
    // Add only appends, so the file is emptied to give each case its exact record count.
    dos.files["C:\\BBS\\FBOARDS.DAT"].clear();
    AddNumbered(c.records);
    ASSERT_EQ(Select(c.argument), Selection::kAreaOutOfRange) << c.argument;
    // No single-area line when out of range.
    EXPECT_EQ(events.lines, std::vector<std::string>{"failed no-such-area " + c.message});
  }
}

TEST_F(SelectAreasTest, SingleAreaNotTakenLeavesAnEmptyPosition) {
  // One area is refused by its flag and the other by its drive; both must leave the same empty
  // position.
  for (const Area& area : {Area{"Flagged", "F", "D:\\F", 1}, Area{"Missing", "M", "Q:\\M"}}) {
    SetUp();
    dos.files["C:\\BBS\\FBOARDS.DAT"].clear();
    Add(area);
    ASSERT_EQ(Select(1), Selection::kSelected);
    // Only the single-area lines are picked out, since passing the area over is reported as well.
    EXPECT_EQ(events.Starting("single"), std::vector<std::string>{"single area 0"});
    ASSERT_EQ(table.AreaCount(), 1);
    EXPECT_EQ(table.At(1).dirBase, "") << area.name;
  }
}

TEST_F(SelectAreasTest, MissingOrReadOnlyDatabaseIsReported) {
  // A database that is present but read-only must give the same result and message as an absent
  // one.
  for (bool readOnly : {false, true}) {
    SetUp();
    if (readOnly)
      dos.readOnly.insert("C:\\BBS\\FBOARDS.DAT");
    else
      dos.files.clear();
    ASSERT_EQ(Select(0), Selection::kDatabaseMissing);
    EXPECT_EQ(events.lines, std::vector<std::string>{"failed database-missing C:\\BBS\\ not found."});
  }
}

TEST_F(SelectAreasTest, ATableFullOfAreasKeepsTheFirstAndSaysSo) {
  // Two areas too many: records 0 to 1023 are kept, so the last title is "Area 1023", and the
  // message counts all 1026.
  AddNumbered(AreaTable::kCapacity + 2);
  ASSERT_EQ(Select(0), Selection::kSelected);
  ASSERT_EQ(table.AreaCount(), AreaTable::kCapacity);
  EXPECT_EQ(table.At(AreaTable::kCapacity).title, "Area 1023");
  EXPECT_EQ(events.Starting("failed"),
            std::vector<std::string>{
                "failed too-many-areas  Only the first 1024 of 1026 usable areas are processed "});
}

TEST_F(SelectAreasTest, ExactlyAFullTableSaysNothing) {
  // The boundary case: 1024 usable areas are not more than the capacity, so no failure is told.
  AddNumbered(AreaTable::kCapacity);
  ASSERT_EQ(Select(0), Selection::kSelected);
  EXPECT_EQ(table.AreaCount(), AreaTable::kCapacity);
  EXPECT_EQ(events.Starting("failed"), std::vector<std::string>{});
}

TEST_F(SelectAreasTest, ReleaseEmptiesTheTable) {
  AddNumbered(3);
  ASSERT_EQ(Select(0), Selection::kSelected);
  ReleaseAreaTable(table);
  EXPECT_EQ(table.AreaCount(), 0);
}

using SelectAreasDeathTest = SelectAreasTest;

// A short last record cannot be read whole: the run ends before any area is processed.
TEST_F(SelectAreasDeathTest, AShortLastRecordIsARunTimeError) {
  // Two records take 264 bytes and the tail makes 274. Index 2 starts at 264, still below the
  // size, so its read is attempted and fails. EXPECT_EXIT runs this in a child process, and the
  // empty pattern accepts whatever it prints.
  AddNumbered(2);
  dos.files["C:\\BBS\\FBOARDS.DAT"] += std::string(10, 'x');
  EXPECT_EXIT(Select(0), ::testing::ExitedWithCode(100), "");
}

}  // namespace
}  // namespace driver
