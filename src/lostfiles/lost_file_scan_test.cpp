#include "lostfiles/lost_file_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filelist/file_list.h"
#include "platform/runtime.h"
#include "testing/board_builder.h"
#include "testing/fake_dos.h"
#include "testing/recorded_events.h"

namespace lostfiles {
namespace {

using testing_support::HeaderBytes;

constexpr char kList[] = "C:\\FILES\\NEW.DIR";
// The area's directory, ending in a backslash because the scan appends "*.*" to it directly. The
// list lies beside this directory, not in it, so the scan does not meet its own list.
constexpr char kDir[] = "C:\\FILES\\NEW\\";

// The uploader differs from the fixture's sysop, so an old record cannot pass for one the scan
// wrote.
std::string Listed(std::string_view paddedName, std::string_view description = "Old") {
  filelist::FileListRecord record;
  record.SetFileName(paddedName);
  record.SetDescription(description);
  record.SetUploader("Someone");
  const auto& bytes = record.Encode();
  return std::string(bytes.begin(), bytes.end());
}

// A new record as the board expects it, spelt out byte by byte: sysop "Sysop", 03/15/95.
std::string NewRecord(std::string_view paddedName, uint16_t blocks) {
  std::string r(filelist::kRecordSizeBytes, '\0');
  r[0] = 12;
  r.replace(1, 12, paddedName);
  r.replace(13, 2, "\x01.");
  // Low byte first: 65534 blocks is 0xFFFE, stored as FE FF.
  r[95] = static_cast<char>(blocks & 0xFF);
  r[96] = static_cast<char>(blocks >> 8);
  r.replace(97, 6, "\x05Sysop");
  r.replace(134, 9,
            "\x08"
            "03/15/95");
  r.replace(143, 2, "\x8D\x0E");  // 3725
  return r;
}

void Say(const std::string& text) {
  [[maybe_unused]] auto n = write(STDERR_FILENO, text.data(), text.size());
}

// Each test starts with an area directory but no list and no exclusion file. The fixture sets no
// date, so the 03/15/95 in new records is the day the fake DOS reports.
class LostFileScanTest : public ::testing::Test {
 protected:
  LostFileScanTest() {
    run.dos = &dos;
    run.events = &events;
    run.programDir = "C:\\UTIL\\";
    run.config.sysopName = "Sysop";
    area.dirBase = "C:\\FILES\\NEW";
    area.areaDir = kDir;
    area.title = "New Files";
    area.number = 2;
    dos.AddDirectory("C:\\FILES\\NEW");
  }
  void AddLost(const std::string& name, std::size_t sizeBytes) {
    dos.AddFile(kDir + name, std::string(sizeBytes, 'x'));
  }
  // Gives the search an entry with a chosen attribute and size but no contents, so sizes near 2
  // GiB or below zero can be tried cheaply.
  void AddEntry(const std::string& name, uint8_t attributes, int32_t sizeBytes) {
    dos.searchEntries[kDir + name] = {name, attributes, sizeBytes};
  }
  std::string& List() { return dos.files[kList]; }

  testing_support::FakeDos dos;
  testing_support::RecordedEvents events;
  support::RunState run;
  support::Area area;
};

TEST_F(LostFileScanTest, AppendsEachLostFileAndCountsItInTheHeader) {
  List() = HeaderBytes(3) + Listed("A       .ZIP") + Listed("b       .zip") + Listed("LATE    .TXT");
  const std::string before = List();
  AddLost("A.ZIP", 10);
  AddLost("B.ZIP", 10);  // listed in lower case by another tool
  AddLost("C.TXT", 1);
  AddLost("README", 300);
  AddLost("EMPTY.TXT", 0);
  AddLost("SKIP.BAK", 500);
  dos.AddDirectory("C:\\FILES\\NEW\\SUBDIR");
  dos.AddFile("C:\\UTIL\\MORVELAN.EXT", "*.BAK\r\n");

  ScanLostFiles(run, area);

  EXPECT_TRUE(List() == HeaderBytes(5) + before.substr(filelist::kRecordSizeBytes) +
                            NewRecord("C       .TXT", 1) + NewRecord("README  .   ", 2));
  EXPECT_EQ(events.Starting("appended"), (std::vector<std::string>{"appended C.TXT", "appended README."}));
}

TEST_F(LostFileScanTest, ASecondScanChangesNothing) {
  List() = HeaderBytes(0);
  AddLost("ONE.ZIP", 1000);
  AddLost("README", 10);
  ScanLostFiles(run, area);
  const std::string after = List();
  ASSERT_EQ(after.size(), 3 * filelist::kRecordSizeBytes);

  events.lines.clear();
  ScanLostFiles(run, area);
  EXPECT_TRUE(List() == after);
  EXPECT_EQ(events.Starting("appended"), std::vector<std::string>{});
}

// MORVELAN.EXT is read as each area's walk begins: an edit made while one area is walked counts
// from the next area on, and all the files of one area are judged by the same rules.
TEST(LostFileScanExclusionTest, AChangeToTheListCountsFromTheNextArea) {
  // Rewrites MORVELAN.EXT as the first lost file is tested for an upload still coming in.
  struct EditingDos : testing_support::FakeDos {
    platform::FileActivity ActivityOf(std::string_view dosPath, int64_t minAgeSeconds) override {
      AddFile("C:\\UTIL\\MORVELAN.EXT", "*.ZIP\r\n");
      return FakeDos::ActivityOf(dosPath, minAgeSeconds);
    }
  } dos;
  testing_support::RecordedEvents events;
  support::RunState run;
  run.dos = &dos;
  run.events = &events;
  run.programDir = "C:\\UTIL\\";
  dos.AddFile("C:\\UTIL\\MORVELAN.EXT", "*.ARJ\r\n");
  ExclusionList exclusions;
  for (const char* base : {"ONE", "TWO"}) {
    support::Area area;
    area.dirBase = std::string("C:\\FILES\\") + base;
    area.areaDir = area.dirBase + "\\";
    dos.AddDirectory(area.dirBase);
    dos.files[area.ListPath()] = HeaderBytes(0);
    for (const char* name : {"A.ZIP", "B.ZIP", "C.TXT"}) dos.AddFile(area.areaDir + name, "xx");
    ScanLostFiles(run, area, exclusions);
  }
  EXPECT_EQ(testing_support::ParseFileList(dos.files["C:\\FILES\\ONE.DIR"]).size(), 4u);
  EXPECT_EQ(testing_support::ParseFileList(dos.files["C:\\FILES\\TWO.DIR"]).size(), 2u);
  EXPECT_EQ(exclusions.Reads(), 2);
}

TEST_F(LostFileScanTest, DirectoryEntriesThatAreNoFilesOrHoldNothingArePassedOver) {
  struct Case {
    const char* name;
    uint8_t attributes;
    int32_t sizeBytes;
    const char* padded;  // nullptr: not added
    // The size divided by 128, rounded down and held within 1 to 65534: 255 bytes give 1, 256 give
    // 2, and 65535 * 128 gives 65534.
    uint16_t blocks;
  };
  // In name order, as the search gives them.
  const Case cases[] = {
      {"B1", platform::kAttrArchive, 1, "B1      .   ", 1},
      {"B255", platform::kAttrArchive, 255, "B255    .   ", 1},
      {"B256", platform::kAttrArchive, 256, "B256    .   ", 2},
      {"B300", platform::kAttrArchive, 300, "B300    .   ", 2},
      {"B65534", platform::kAttrArchive, 65534 * 128 + 127, "B65534  .   ", 65534},
      {"B65535", platform::kAttrArchive, 65535 * 128, "B65535  .   ", 65534},
      {"BIG", platform::kAttrArchive, 0x7FFFFFFF, "BIG     .   ", 65534},
      {"DIR", platform::kAttrDirectory, 4096, nullptr, 0},
      {"HIDDEN.SYS", platform::kAttrHidden | platform::kAttrSystem, 1, "HIDDEN  .SYS", 1},
      {"LABEL", platform::kAttrVolume, 1, nullptr, 0},
      {"NEG.TXT", platform::kAttrArchive, -1, nullptr, 0},  // 2 GiB and more, as DOS sizes it
      {"RODIR", platform::kAttrDirectory | platform::kAttrReadOnly, 1, "RODIR   .   ",
       1},  // only exactly 16 is passed over
      {"ZERO.TXT", platform::kAttrArchive, 0, nullptr, 0},
  };
  List() = HeaderBytes(0);
  std::string expected;
  uint16_t added = 0;
  for (const Case& c : cases) {
    AddEntry(c.name, c.attributes, c.sizeBytes);
    // Entries without a padded name stay in the search but add nothing to the expected list, so a
    // wrongly added one shows in both the header and the length.
    if (!c.padded) continue;
    expected += NewRecord(c.padded, c.blocks);
    ++added;
  }

  ScanLostFiles(run, area);

  EXPECT_TRUE(List() == HeaderBytes(added) + expected);
}

TEST_F(LostFileScanTest, EveryNameOfALongListCounts) {
  List() = HeaderBytes(2000);
  for (int i = 0; i < 2000; ++i) {
    std::string name = std::string("F").append(std::to_string(i));
    // Pads the name part to eight characters, so F7 is listed as "F7      .ZIP".
    name.resize(8, ' ');
    List() += Listed(name + ".ZIP");
  }
  const std::string before = List();
  // Both names stand far down the list. If loading stopped early they would look lost and be
  // appended a second time.
  AddLost("F1999.ZIP", 10);
  AddLost("F1501.ZIP", 10);
  ScanLostFiles(run, area);
  EXPECT_TRUE(List() == before);
}

TEST_F(LostFileScanTest, TellsEachEntryCheckedAndEachFileAppended) {
  List() = HeaderBytes(0);
  AddLost("A.ZIP", 10);
  AddLost("B.ZIP", 10);
  AddLost("C.ZIP", 10);
  AddLost("README", 10);
  AddLost("EMPTY.TXT", 0);
  List() += Listed("B       .ZIP");

  ScanLostFiles(run, area);

  EXPECT_EQ(events.lines, (std::vector<std::string>{"scan", "checked", "appended A.ZIP", "checked", "checked",
                                                    "appended C.ZIP", "left EMPTY.TXT empty", "checked",
                                                    "appended README.", "scan ended"}));
}

// An upload still coming in, or one changed within --min-age, waits for the next run: listed now,
// it would keep the size it has so far.
TEST_F(LostFileScanTest, AFileStillBeingWrittenIsLeftForTheNextRun) {
  List() = HeaderBytes(0);
  AddLost("A.ZIP", 10);
  AddLost("PART.ZIP", 10);
  AddLost("NEW.TXT", 10);
  dos.activity[area.areaDir + "PART.ZIP"] = platform::FileActivity::kBeingWritten;
  dos.activity[area.areaDir + "NEW.TXT"] = platform::FileActivity::kChangedRecently;

  ScanLostFiles(run, area);

  EXPECT_EQ(events.lines, (std::vector<std::string>{"scan", "checked", "appended A.ZIP", "checked",
                                                    "left NEW.TXT changed-recently", "checked",
                                                    "left PART.ZIP being-written", "scan ended"}));
  EXPECT_EQ(List().size(), 2u * 147);
}

TEST_F(LostFileScanTest, NothingLostRunsNoDescriptionPass) {
  List() = HeaderBytes(1) + Listed("A       .ZIP", ".");
  const std::string before = List();
  AddLost("A.ZIP", 10);
  dos.AddFile(std::string(kDir) + "FILES.BBS", "A.ZIP        Described\r\n");
  dos.AddFile("C:\\UTIL\\MORVELAN.EXT", "FILES.BBS\r\n");

  ScanLostFiles(run, area);

  EXPECT_TRUE(List() == before);
  EXPECT_EQ(events.lines, (std::vector<std::string>{"scan", "checked", "checked", "scan ended"}));
}

TEST_F(LostFileScanTest, AfterAnAppendTheDescriptionPassesFillTheWholeList) {
  List() = HeaderBytes(1) + Listed("A       .ZIP", ".");
  AddLost("A.ZIP", 10);
  AddLost("NEW.ZIP", 10);
  dos.AddFile(std::string(kDir) + "FILES.BBS", "A.ZIP        Old file\r\nNEW.ZIP      New file\r\n");
  dos.AddFile("C:\\UTIL\\MORVELAN.EXT", "FILES.BBS\r\n");

  ScanLostFiles(run, area);

  platform::OpenResult opened = filelist::OpenFileList(dos, area);
  ASSERT_TRUE(opened.file);
  // One old record and one new one. The passes work on the whole list, so A.ZIP, which was listed
  // before the scan, gets its description too.
  EXPECT_EQ(filelist::ReadRecord(*opened.file, 0).Blocks(), 2);
  EXPECT_EQ(filelist::ReadRecord(*opened.file, 1).Description(), "Old file");
  EXPECT_EQ(filelist::ReadRecord(*opened.file, 2).Description(), "New file");
}

// --fill: nothing lost, but a placeholder left by an earlier run is filled, and the listing
// goes as after a scan when KillFbbs is set. A list without a placeholder is not walked.
TEST_F(LostFileScanTest, WithFillAPlaceholderIsFilledThoughNothingWasAdded) {
  struct Case {
    std::string waiting;  // the description of A.ZIP before the run
    std::string after;
    bool listingKept;
  };
  for (const Case& c : {Case{".", "Described", false}, Case{"Old", "Old", true}}) {
    SCOPED_TRACE(c.waiting);
    List() = HeaderBytes(1) + Listed("A       .ZIP", c.waiting);
    AddLost("A.ZIP", 10);
    dos.AddFile(std::string(kDir) + "FILES.BBS", "A.ZIP        Described\r\n");
    dos.AddFile("C:\\UTIL\\MORVELAN.EXT", "FILES.BBS\r\n");
    run.fill = true;
    // Makes the listing's fate show whether the pass ran: it is gone after the pass that fills
    // ".", and still there when "Old" leaves no placeholder to fill.
    run.config.killFbbs = true;

    ScanLostFiles(run, area);

    platform::OpenResult opened = filelist::OpenFileList(dos, area);
    ASSERT_TRUE(opened.file);
    // Header and A.ZIP only, so the description was filled without any append.
    EXPECT_EQ(filelist::RecordCount(*opened.file), 2);
    EXPECT_EQ(filelist::ReadRecord(*opened.file, 1).Description(), c.after);
    EXPECT_EQ(dos.files.contains(std::string(kDir) + "FILES.BBS"), c.listingKept);
  }
}

TEST_F(LostFileScanTest, AListThatCannotBeOpenedForTheAppendStopsTheAreaUncounted) {
  struct Case {
    const char* name;
    bool listExists;
  };
  for (const Case& c : {Case{"no list", false}, Case{"read-only list", true}}) {
    SCOPED_TRACE(c.name);
    dos.files.clear();
    dos.log.clear();
    if (c.listExists) {
      List() = HeaderBytes(0);
      dos.readOnly.insert(kList);
    }
    AddLost("A.ZIP", 10);
    AddLost("B.ZIP", 10);
    AddLost("FILES.BBS", 10);

    ScanLostFiles(run, area);

    EXPECT_EQ(dos.files.count(kList), c.listExists ? 1u : 0u);
    // The walk stopped at the first file, each lost file is told why it stays unlisted, and no
    // description pass looked at the listing.
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{
                  "scan", "checked", "failed list Error reading the .DIR file list. A.ZIP",
                  "left A.ZIP list-failed", "left B.ZIP list-failed", "left FILES.BBS list-failed"}));
    events.lines.clear();
    for (const std::string& line : dos.log) EXPECT_EQ(line.find("FILES.BBS"), std::string::npos) << line;
  }
}

// Each append is one open of the list, the header counted through it: a list out of reach right
// after an append keeps that record counted, and the next append meets the failure.
TEST_F(LostFileScanTest, AListOutOfReachRightAfterAnAppendKeepsItCountedAndStopsTheNext) {
  List() = HeaderBytes(0);
  AddLost("A.ZIP", 10);
  AddLost("B.ZIP", 10);
  int opens = 0;
  // Opens: the name load, A's append, then B's, refused.
  dos.onLog = [&](const std::string& line) {
    if (line == std::string("open ") + kList && ++opens == 3) dos.readOnly.insert(kList);
  };

  ScanLostFiles(run, area);

  EXPECT_EQ(opens, 3);
  EXPECT_TRUE(List() == HeaderBytes(1) + NewRecord("A       .ZIP", 1));
  EXPECT_EQ(events.Starting("appended"), std::vector<std::string>{"appended A.ZIP"});
  EXPECT_EQ(events.Starting("failed"),
            std::vector<std::string>{"failed list Error reading the .DIR file list. B.ZIP"});
  EXPECT_EQ(events.Starting("left"), std::vector<std::string>{"left B.ZIP list-failed"});
}

// The run ends with the list as it was, whatever made it unreadable; an exit proc of the dying
// process reports what the list holds.
TEST_F(LostFileScanTest, AnEmptyListOrAFragmentEndsTheRunBeforeAnythingIsAdded) {
  // Both lists fail while the names are loaded: the empty one at record 0, the other at index 2,
  // where 294 is below the length of 298 but only four bytes follow. NEW.ZIP is not reached.
  for (const std::string& bytes : {std::string(), HeaderBytes(1) + Listed("A       .ZIP") + "frag"}) {
    List() = bytes;
    AddLost("NEW.ZIP", 10);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          platform::PushExitProc([&] { Say(List() == bytes ? "unchanged\n" : "changed\n"); });
          ScanLostFiles(run, area);
        },
        ::testing::ExitedWithCode(platform::kRunTimeReadError), "^unchanged\n(.|\n)*Runtime error 100 at");
  }
}

TEST_F(LostFileScanTest, ADiskThatFillsUpLeavesEveryWholeAppendAndNoFragment) {
  List() = HeaderBytes(0);
  AddLost("A.ZIP", 10);
  AddLost("B.ZIP", 10);
  // Room for 247 more bytes: A's 147 fit, and B's record finds only 100 left. That partial write
  // must be cut back before the run ends with 101.
  dos.appendRoomBytes[kList] = filelist::kRecordSizeBytes + 100;
  // The header already counts A, because its append and header were finished before B was tried.
  const std::string expected = HeaderBytes(1) + NewRecord("A       .ZIP", 1);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        platform::PushExitProc([&] { Say(List() == expected ? "first kept, no fragment\n" : "damaged\n"); });
        ScanLostFiles(run, area);
      },
      ::testing::ExitedWithCode(platform::kRunTimeWriteError),
      "^first kept, no fragment\n(.|\n)*Runtime error 101 at");
}

}  // namespace
}  // namespace lostfiles
