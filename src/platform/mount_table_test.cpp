#include "platform/mount_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/temp_tree.h"

namespace platform {
namespace {

using testing_support::TempTree;

std::string HostDirOf(const MountTable& table, char letter) {
  const Mount* mount = table.Find(letter);
  return mount ? mount->hostDir : "(none)";
}

TEST(MountTableTest, ReadsTheEmulatorSyntax) {
  TempTree tree;
  tree.Dir("files");
  tree.Dir("file areas");
  const std::string text =
      "# drives of the board\r\n"
      "\r\n"
      "mount C " +
      tree.Root() +
      "\r\n"
      "  MOUNT d: \"" +
      tree.Path("file areas") +
      "\"\r\n"
      "Mount e\t" +
      tree.Path("files") +
      "//\n"
      "rem z stays the root\n"
      "REM\n"
      "   # indented comment\n"
      "mount Y " +
      tree.Path("files");  // no line end
  const auto result = ParseMountTable(text, "MORVELAN.DRV");
  ASSERT_TRUE(result.table) << result.error;
  EXPECT_EQ(HostDirOf(*result.table, 'C'), tree.Root());
  EXPECT_EQ(HostDirOf(*result.table, 'd'), tree.Path("file areas"));
  EXPECT_EQ(HostDirOf(*result.table, 'E'), tree.Path("files"));
  EXPECT_EQ(HostDirOf(*result.table, 'Y'), tree.Path("files"));
  EXPECT_EQ(HostDirOf(*result.table, 'Z'), "/");
  EXPECT_EQ(HostDirOf(*result.table, 'A'), "(none)");
}

TEST(MountTableTest, ZCanBeMountedElsewhere) {
  TempTree tree;
  const auto result = ParseMountTable("mount z " + tree.Root() + "\n", "T");
  ASSERT_TRUE(result.table) << result.error;
  EXPECT_EQ(HostDirOf(*result.table, 'Z'), tree.Root());
}

TEST(MountTableTest, ALineThatDoesNotParseNamesFileLineAndFault) {
  TempTree tree;
  const std::string dir = tree.Root();
  struct Case {
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {"mount D", "line 3: the host directory for drive D: is missing."},
      {"mount", "line 3: the drive letter is missing"},
      {"mout D " + dir, "line 3: \"mout\" is not a mount line"},
      {"mount DD " + dir, "line 3: \"DD\" is not a drive letter A to Z."},
      {"mount 1 " + dir, "line 3: \"1\" is not a drive letter A to Z."},
      {"mount D; " + dir, "line 3: \"D;\" is not a drive letter"},
      {"mount D \"" + dir, "line 3: a double quote is not closed."},
      {"mount D " + dir + "/my files", "line 3: unexpected \"files\" after the host directory"},
      {"mount D " + dir + " -t cdrom", "line 3: unexpected \"-t\""},
      {"mount D srv/bbs", "line 3: the host directory \"srv/bbs\" is not an absolute path."},
      {"mount D " + dir + "/missing", "line 3: the host directory \"" + dir + "/missing\" does not exist."},
      {"mount C " + dir, "line 3: drive C: is already mounted on line 2."},
      {"remount D " + dir, "line 3: \"remount\" is not a mount line"},
  };
  for (const auto& c : cases) {
    const auto result =
        ParseMountTable("# board\nmount c " + dir + "\n" + c.line + "\nmount E " + dir, "/x/MORVELAN.DRV");
    EXPECT_FALSE(result.table) << c.line;
    EXPECT_EQ(result.error.find("Error in /x/MORVELAN.DRV, " + c.message), 0u) << result.error;
    EXPECT_TRUE(result.error.ends_with("\r\n")) << result.error;
  }
}

// The directory checked must be the one mounted.
TEST(MountTableTest, TheMountedDirectoryIsTheOneChecked) {
  TempTree tree;
  tree.Dir("real/sub");
  tree.Dir("real/target");
  std::filesystem::create_directory_symlink(tree.Path("real/sub"), tree.Path("link"));
  // Through the link "link/.." is real/, but the mount would be the tree's own target/.
  const auto throughLink = ParseMountTable("mount D " + tree.Path("link/../target") + "\n", "T");
  EXPECT_FALSE(throughLink.table);
  EXPECT_NE(throughLink.error.find("does not exist"), std::string::npos) << throughLink.error;
  // The system would look at the directory before the NUL only.
  const auto withNul = ParseMountTable("mount D " + tree.Root() + std::string("\0/../x", 6) + "\n", "T");
  EXPECT_FALSE(withNul.table);
  EXPECT_EQ(withNul.error, "Error in T, line 1: the host directory holds a NUL character.\r\n");
}

TEST(MountTableTest, LoadingWithoutAFileGivesZAsRoot) {
  TempTree tree;
  const auto missing = LoadMountTable(tree.Path("MORVELAN.DRV"));
  ASSERT_TRUE(missing.table);
  EXPECT_EQ(missing.table->SourcePath(), "");
  EXPECT_EQ(HostDirOf(*missing.table, 'Z'), "/");

  const std::string file = tree.File("MORVELAN.DRV", "mount D " + tree.Root() + "\n");
  const auto loaded = LoadMountTable(file);
  ASSERT_TRUE(loaded.table) << loaded.error;
  EXPECT_EQ(loaded.table->SourcePath(), file);
  EXPECT_EQ(HostDirOf(*loaded.table, 'D'), tree.Root());

  tree.Dir("DIR.DRV");
  const auto unreadable = LoadMountTable(tree.Path("DIR.DRV"));
  EXPECT_FALSE(unreadable.table);
  EXPECT_NE(unreadable.error.find("cannot be read"), std::string::npos) << unreadable.error;
}

TEST(MountTableTest, CleanHostPath) {
  EXPECT_EQ(CleanHostPath("/"), "/");
  EXPECT_EQ(CleanHostPath("//srv//bbs/"), "/srv/bbs");
  EXPECT_EQ(CleanHostPath("/srv/./bbs/../util"), "/srv/util");
  EXPECT_EQ(CleanHostPath("/.."), "/");
}

}  // namespace
}  // namespace platform
