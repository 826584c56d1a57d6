// The built morvelan adding lost files on boards in a temporary directory: every .DIR checked
// byte for byte against records spelt out here, a second run that changes nothing, and a disk
// that fills up in the middle of an append.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/board_builder.h"

namespace {

using testing_support::Area;
using testing_support::Board;
using testing_support::DirName;
using testing_support::FileListBytes;
using testing_support::FileListRecordBytes;
using testing_support::ListEntry;
using testing_support::RunResult;

std::string Added(std::string_view name83, uint16_t blocks, const std::string& sysop) {
  const testing_support::UploadStamp today = testing_support::TodayStamp();
  return FileListRecordBytes({DirName(name83), ".", blocks, sysop, today.dateText, today.dayNumber});
}

std::string Row(const std::string& plainScreen, int row) {
  std::istringstream lines(plainScreen);
  std::string line;
  for (int r = 1; r <= row && std::getline(lines, line); ++r) {
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line.substr(line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                      : line.find_first_not_of(' '));
}

class LostFilesRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "no"});
    board.WriteFile("C:\\BBS\\UTIL\\MORVELAN.EXT", "*.DIR\r\n*.BAK\r\nFILES.BBS\r\n");
  }
  void AddFile(const std::string& dosPath, std::size_t sizeBytes) {
    board.WriteFile(dosPath, std::string(sizeBytes, 'x'));
  }

  Board board;
};

TEST_F(LostFilesRunTest, EveryTakenAreaGetsItsLostFilesAndASecondRunChangesNothing) {
  // 1: a list with a name in lower case, lost files with and without an extension, an empty file,
  // a directory, an excluded file and the list itself.
  board.AddArea({"New uploads", "NEW", "C:\\FILES\\NEW"});
  const std::string newList = FileListBytes({{DirName("A.ZIP"), "First", 8, "Someone", "01/02/95", 3653},
                                             {"b       .zip", "Second", 1, "Someone", "01/02/95", 3653}});
  board.WriteFile("C:\\FILES\\NEW\\NEW.DIR", newList);
  AddFile("C:\\FILES\\NEW\\A.ZIP", 1000);
  AddFile("C:\\FILES\\NEW\\B.ZIP", 100);
  AddFile("C:\\FILES\\NEW\\C.TXT", 255);
  AddFile("C:\\FILES\\NEW\\README", 300);
  AddFile("C:\\FILES\\NEW\\EMPTY.TXT", 0);
  AddFile("C:\\FILES\\NEW\\OLD.BAK", 10);
  board.MakeDir("C:\\FILES\\NEW\\SUBDIR");
  // 2: passed over by its flag.
  board.AddArea({"Closed", "SHUT", "C:\\FILES\\SHUT", 1});
  board.WriteFile("C:\\FILES\\SHUT\\SHUT.DIR", testing_support::HeaderBytes(0));
  AddFile("C:\\FILES\\SHUT\\LOST.ZIP", 10);
  // 3: on a drive with no mount.
  board.AddArea({"Offline", "CDROM", "R:\\CDROM"});
  // 4: no list: nothing is created.
  board.AddArea({"No list", "NOLIST", "C:\\FILES\\NOLIST"});
  AddFile("C:\\FILES\\NOLIST\\LOST.ZIP", 10);
  // 5: a list of the header only, one big file.
  board.AddArea({"Big files", "BIG", "C:\\FILES\\BIG"});
  board.WriteFile("C:\\FILES\\BIG\\BIG.DIR", testing_support::HeaderBytes(0));
  AddFile("C:\\FILES\\BIG\\HUGE.BIN", 65536 * 128);

  const RunResult first = board.Run();
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;

  EXPECT_TRUE(board.ReadFile("C:\\FILES\\NEW\\NEW.DIR") ==
              testing_support::HeaderBytes(4) + newList.substr(147) + Added("C.TXT", 1, "Jane Doe") +
                  Added("README", 2, "Jane Doe"));
  EXPECT_TRUE(board.ReadFile("C:\\FILES\\SHUT\\SHUT.DIR") == testing_support::HeaderBytes(0));
  EXPECT_FALSE(board.Exists("C:\\FILES\\NOLIST\\NOLIST.DIR"));
  EXPECT_TRUE(board.ReadFile("C:\\FILES\\BIG\\BIG.DIR") ==
              testing_support::HeaderBytes(1) + Added("HUGE.BIN", 65534, "Jane Doe"));
  EXPECT_EQ(Row(first.out, 9), "A total of 3 new files were added.");

  const auto before = board.Snapshot();
  const RunResult second = board.Run();
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_TRUE(board.Snapshot() == before);
  EXPECT_EQ(Row(second.out, 9), "No new files were found");
}

TEST_F(LostFilesRunTest, AFragmentEndsTheRunWithAReadErrorAndLeavesTheListAlone) {
  board.AddArea({"Damaged", "BAD", "C:\\FILES\\BAD"});
  const std::string damaged = testing_support::HeaderBytes(1) +
                              FileListRecordBytes({DirName("A.ZIP"), ".", 0, "", "", 0}) + "fragment";
  board.WriteFile("C:\\FILES\\BAD\\BAD.DIR", damaged);
  AddFile("C:\\FILES\\BAD\\NEW.ZIP", 10);

  const RunResult result = board.Run();

  EXPECT_EQ(result.exitCode, 100);
  EXPECT_NE(result.out.find("Runtime error 100 at C:\\FILES\\BAD\\BAD.DIR offset 294."), std::string::npos)
      << result.out;
  EXPECT_TRUE(board.ReadFile("C:\\FILES\\BAD\\BAD.DIR") == damaged);
}

// A drive on a small tmpfs (root only): the list's next record would cross into a page that the
// full file system cannot give, so the write stops part-way.
class DiskFullRunTest : public LostFilesRunTest {
 protected:
  void SetUp() override {
    LostFilesRunTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    board.Mount('D');
    mountPoint = board.HostPath("D:\\");
    std::filesystem::create_directories(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs";
    mounted = true;
  }
  void TearDown() override {
    if (mounted) umount(mountPoint.c_str());
  }
  void FillDisk() {
    std::ofstream filler(mountPoint / "FILLER", std::ios::binary);
    const std::string page(4096, 'f');
    while (filler.write(page.data(), static_cast<std::streamsize>(page.size()))) filler.flush();
  }

  std::filesystem::path mountPoint;
  bool mounted = false;
};

TEST_F(DiskFullRunTest, TheRecordThatDoesNotFitLeavesNoFragment) {
  board.AddArea({"Small disk", "SMALL", "D:\\SMALL"});
  // 26 records: one more still fits in the list's first page, the one after does not.
  std::vector<ListEntry> listed;
  for (int i = 0; i < 25; ++i)
    listed.push_back({DirName("OLD" + std::to_string(i) + ".ZIP"), "Old", 1, "", "", 0});
  const std::string before = FileListBytes(listed);
  board.WriteFile("D:\\SMALL\\SMALL.DIR", before);
  AddFile("D:\\SMALL\\NEW1.ZIP", 10);
  AddFile("D:\\SMALL\\NEW2.ZIP", 10);
  FillDisk();
  setenv("MORVELAN_TEST_FREE_SPACE", "D=4096", 1);
  const RunResult result = board.Run();
  unsetenv("MORVELAN_TEST_FREE_SPACE");

  EXPECT_EQ(result.exitCode, 101) << result.out << result.err;
  EXPECT_NE(result.out.find("Runtime error 101 at D:\\SMALL\\SMALL.DIR offset 3969."), std::string::npos)
      << result.out;
  EXPECT_TRUE(board.ReadFile("D:\\SMALL\\SMALL.DIR") ==
              testing_support::HeaderBytes(26) + before.substr(147) + Added("NEW1.ZIP", 1, "Jane Doe"));
}

}  // namespace
