// The built morvelan and front ends on boards whose drives are written as a DOS emulator's
// configuration has them: MORVELAN.DRV naming that configuration alone, and a drive mounted as a
// CD-ROM, which is read but never written.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/board_builder.h"
#include "testing/zip_maker.h"

namespace {

using testing_support::Board;
using testing_support::DirName;
using testing_support::FileListRecordBytes;
using testing_support::ListEntry;

std::string Added(std::string_view name83, std::size_t sizeBytes, std::string description) {
  const testing_support::UploadStamp today = testing_support::TodayStamp();
  const auto blocks = static_cast<uint16_t>(sizeBytes / 128 == 0 ? 1 : sizeBytes / 128);
  return FileListRecordBytes(
      {DirName(name83), std::move(description), blocks, "Jane Doe", today.dateText, today.dayNumber});
}

// One source of truth: the board's drives are only in the emulator's configuration, under the
// sysop's home directory, with the emulator's own options and other commands around them. The
// front end that takes FILE_ID.DIZ out reads the same table through it.
TEST(MountTableEndToEnd, ABoardDescribedOnlyByTheEmulatorsConfiguration) {
  Board board;
  board.Mount('D');
  const std::string home = "HOME=" + board.Root().string();
  board.WriteFile("C:\\BBS\\UTIL\\MORVELAN.DRV", "# the drives are the emulator's\nconfig ~/dosbox.conf\n");
  std::ofstream(board.Root() / "dosbox.conf") << "[sdl]\n"
                                                 "fullscreen=false\n"
                                                 "[autoexec]\n"
                                                 "# Lines in this section will be run at startup.\n"
                                                 "@echo off\n"
                                                 "mount c ~/C\n"
                                                 "mount D ~/D -t dir -freesize 2000 -label FILES\n"
                                                 "imgmount e ~/games.iso -t iso\n"
                                                 "c:\n"
                                                 "cd \\BBS\n";
  board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
  board.WriteFile("C:\\BBS\\UTIL\\MORVELAN.EXT", "*.DIR\r\nFILES.BBS\r\n");
  board.AddArea({"Uploads", "NEW", "D:\\FILES\\NEW"});
  board.WriteFileList("D:\\FILES\\NEW\\NEW", {});
  const std::string tool = testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", "Zip Tool\r\n")});
  board.WriteFile("D:\\FILES\\NEW\\TOOL.ZIP", tool);
  board.WriteFile("D:\\FILES\\NEW\\NOTES.TXT", std::string(300, 'n'));
  board.WriteFile("D:\\FILES\\NEW\\FILES.BBS", "NOTES.TXT    From the listing\r\n");

  const auto result = board.Run({}, {home});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(board.ReadFile("D:\\FILES\\NEW\\NEW.DIR"), testing_support::HeaderBytes(2) +
                                                           Added("NOTES.TXT", 300, "From the listing") +
                                                           Added("TOOL.ZIP", tool.size(), "Zip Tool "));
  EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\FILE_ID.DIZ"));
}

// A drive mounted -t cdrom, as a board's shareware CD: its area's list is refused for writing as
// a read-only file is, its listing is not deleted, and the next area is processed as usual.
TEST(MountTableEndToEnd, AnAreaOnACdRomDriveIsLeftAsItIs) {
  Board board;
  board.Mount('D');
  board.WriteFile("C:\\BBS\\UTIL\\MORVELAN.DRV", "mount C \"" + (board.Root() / "C").string() +
                                                     "\"\n@mount d \"" + (board.Root() / "D").string() +
                                                     "\" -t cdrom -label SHAREWARE\n");
  board.WriteConfig({"C:\\BBS", "yes", "Jane Doe", "no"});
  board.WriteFile("C:\\BBS\\UTIL\\MORVELAN.EXT", "*.DIR\r\nFILES.BBS\r\n");
  board.AddArea({"Shareware CD", "CD", "D:\\CD"});
  board.AddArea({"Uploads", "NEW", "C:\\FILES\\NEW"});
  const ListEntry listed{DirName("OLD.ZIP"), ".", 4, "Someone", "01/02/95", 3653};
  board.WriteFileList("D:\\CD\\CD", {listed});
  board.WriteFile("D:\\CD\\OLD.ZIP", std::string(512, 'o'));
  board.WriteFile("D:\\CD\\LOST.ZIP", std::string(512, 'l'));
  board.WriteFile("D:\\CD\\FILES.BBS", "OLD.ZIP      From the listing\r\nLOST.ZIP     From the listing\r\n");
  board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
  board.WriteFile("C:\\FILES\\NEW\\NEW.TXT", std::string(200, 'n'));
  const auto before = board.Snapshot();

  const auto result = board.Run();
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  auto after = board.Snapshot();
  for (const auto& [path, bytes] : before) {
    if (path.starts_with((board.Root() / "D").string() + "/")) {
      EXPECT_EQ(after[path], bytes) << path;
    }
  }
  EXPECT_TRUE(board.Exists("D:\\CD\\FILES.BBS"));
  EXPECT_EQ(board.ReadFile("C:\\FILES\\NEW\\NEW.DIR"),
            testing_support::HeaderBytes(1) + Added("NEW.TXT", 200, "."));
}

}  // namespace
