#include "platform/host_dir_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/dos_paths.h"
#include "testing/temp_tree.h"

namespace platform {
namespace {

using testing_support::TempTree;

// Dates a directory back by `seconds`, as the times of a board at rest are: the index then
// keeps what it read. Each call should use its own value, so that a change made since the last
// read shows in the times even when it fell within the same tick of the clock.
void DateBack(const std::string& dir, int seconds) {
  timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0) << dir;
}

using Watch = HostDirIndex::ChangeWatch;

DriveMap Drives(const TempTree& tree, Watch watch) {
  MountTable mounts;
  mounts.Set('D', Mount{tree.Root(), std::filesystem::canonical(tree.Root()).string()});
  return DriveMap(std::move(mounts), watch);
}

const char* WatchText(Watch watch) { return watch == Watch::kWhereLocal ? "watched" : "by the times"; }

TEST(HostDirIndexTest, WhatChangesOnTheHostBetweenTwoLookupsIsSeen) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the tree's root
    std::string dos;                 // looked up before and after the change
    std::string before;              // the host path, below the root
    std::function<void(const TempTree&)> change;
    std::string after;
  };
  const Case cases[] = {
      {"a file made in another case",
       {"area/KEEP"},
       "D:\\AREA\\TOOL.ZIP",
       "area/TOOL.ZIP",
       [](const TempTree& t) { t.File("area/tool.zip"); },
       "area/tool.zip"},
      {"a spelling earlier in byte order",
       {"area/tool.zip"},
       "D:\\AREA\\TOOL.ZIP",
       "area/tool.zip",
       [](const TempTree& t) { t.File("area/Tool.zip"); },
       "area/Tool.zip"},
      {"the exact name made",
       {"area/Tool.zip"},
       "D:\\AREA\\tool.zip",
       "area/Tool.zip",
       [](const TempTree& t) { t.File("area/tool.zip"); },
       "area/tool.zip"},
      {"the spelling in use deleted",
       {"area/Tool.zip", "area/tool.zip"},
       "D:\\AREA\\TOOL.ZIP",
       "area/Tool.zip",
       [](const TempTree& t) { fs::remove(t.Path("area/Tool.zip")); },
       "area/tool.zip"},
      {"the only spelling deleted",
       {"area/tool.zip"},
       "D:\\AREA\\TOOL.ZIP",
       "area/tool.zip",
       [](const TempTree& t) { fs::remove(t.Path("area/tool.zip")); },
       "area/TOOL.ZIP"},
      {"renamed to another name",
       {"area/tool.zip"},
       "D:\\AREA\\TOOL.ZIP",
       "area/tool.zip",
       [](const TempTree& t) { fs::rename(t.Path("area/tool.zip"), t.Path("area/tool.arj")); },
       "area/TOOL.ZIP"},
      {"renamed to another case",
       {"area/tool.zip"},
       "D:\\AREA\\TOOL.ZIP",
       "area/tool.zip",
       [](const TempTree& t) { fs::rename(t.Path("area/tool.zip"), t.Path("area/TOOL.zip")); },
       "area/TOOL.zip"},
      {"a directory on the way renamed",
       {"area/files/tool.zip"},
       "D:\\AREA\\FILES\\TOOL.ZIP",
       "area/files/tool.zip",
       [](const TempTree& t) { fs::rename(t.Path("area/files"), t.Path("area/Files")); },
       "area/Files/tool.zip"},
      {"a directory on the way replaced",
       {"area/files/tool.zip"},
       "D:\\AREA\\FILES\\TOOL.ZIP",
       "area/files/tool.zip",
       [](const TempTree& t) {
         fs::rename(t.Path("area/files"), t.Path("area/old"));
         t.File("area/files/Tool.zip");
       },
       "area/files/Tool.zip"},
      // Found by a look at its exact name on the way, which the next directory's check then takes.
      {"a directory on the way spelt as the host spells it, replaced",
       {"area/files/tool.zip"},
       "D:\\AREA\\files\\TOOL.ZIP",
       "area/files/tool.zip",
       [](const TempTree& t) {
         fs::rename(t.Path("area/files"), t.Path("area/old"));
         t.File("area/files/Tool.zip");
       },
       "area/files/Tool.zip"},
      // Every directory on the way kept and watched, so none is looked at again while its
      // parent's watch and the mount table say nothing: a change higher up is still seen.
      {"a directory two levels up replaced",
       {"top/mid/low/tool.zip"},
       "D:\\TOP\\MID\\LOW\\TOOL.ZIP",
       "top/mid/low/tool.zip",
       [](const TempTree& t) {
         fs::rename(t.Path("top/mid"), t.Path("top/old"));
         t.File("top/mid/low/Tool.zip");
       },
       "top/mid/low/Tool.zip"},
      {"a directory two levels up swapped for a link",
       {"top/mid/low/tool.zip", "other/low/Tool.zip"},
       "D:\\TOP\\MID\\LOW\\TOOL.ZIP",
       "top/mid/low/tool.zip",
       [](const TempTree& t) {
         fs::rename(t.Path("top/mid"), t.Path("top/old"));
         fs::create_directory_symlink("../other", t.Path("top/mid"));
       },
       "top/mid/low/Tool.zip"},
      {"the lowest directory moved away and another moved in",
       {"top/mid/low/tool.zip", "spare/Tool.zip"},
       "D:\\TOP\\MID\\LOW\\TOOL.ZIP",
       "top/mid/low/tool.zip",
       [](const TempTree& t) {
         fs::rename(t.Path("top/mid/low"), t.Path("top/low"));
         fs::rename(t.Path("spare"), t.Path("top/mid/low"));
       },
       "top/mid/low/Tool.zip"},
  };
  // Watched, the directories are used the moment after they were written and changed; by the
  // times, they are dated back, as a board at rest has them, before each use.
  for (const Watch watch : {Watch::kWhereLocal, Watch::kTimesOnly}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + WatchText(watch));
      TempTree tree;
      for (const std::string& file : c.files) tree.File(file);
      const auto settle = [&](int seconds) {
        if (watch == Watch::kWhereLocal) return;
        DateBack(tree.Root(), seconds);
        for (const auto& entry : fs::recursive_directory_iterator(tree.Root()))
          if (entry.is_directory()) DateBack(entry.path().string(), seconds);
      };
      settle(7200);
      const DriveMap drives = Drives(tree, watch);
      EXPECT_EQ(drives.ToHost(c.dos), tree.Path(c.before));
      if (watch == Watch::kWhereLocal && !drives.Index().Watched(tree.Root()))
        GTEST_SKIP() << "the temporary directory's file system cannot be watched here";
      const int64_t reads = drives.Index().Reads();
      EXPECT_EQ(drives.ToHost(c.dos), tree.Path(c.before));
      // A directory at rest, or watched, is read once, not at every lookup.
      EXPECT_EQ(drives.Index().Reads(), reads);

      c.change(tree);
      settle(3600);
      EXPECT_EQ(drives.ToHost(c.dos), tree.Path(c.after));
    }
  }
}

// Where no change can be watched for, the times decide.
TEST(HostDirIndexTest, UnwatchedADirectoryChangedMomentsAgoIsReadAgainAtEveryUse) {
  TempTree tree;
  tree.File("area/tool.zip");
  const std::string area = tree.Path("area");
  HostDirIndex index(Watch::kTimesOnly);
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "tool.zip");
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "tool.zip");
  // A change made now, within the tick of the last one, could leave the times as they are.
  EXPECT_EQ(index.Reads(), 2);

  DateBack(area, 3600);
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "tool.zip");
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "tool.zip");
  EXPECT_EQ(index.Reads(), 3);
  // An exact name never needs the directory's entries.
  EXPECT_EQ(index.FindEntryName(area, "tool.zip"), "tool.zip");
  EXPECT_EQ(index.FindEntryName(tree.Path("nowhere"), "X"), std::nullopt);
  EXPECT_EQ(index.FindEntryName(tree.Path("area/tool.zip"), "X"), std::nullopt);
}

// The changes come moments after the read and after each other, within one tick of the clock:
// only the events tell them.
TEST(HostDirIndexTest, WatchedEveryChangeIsSeenAtOnceWithoutAnotherRead) {
  namespace fs = std::filesystem;
  TempTree tree;
  tree.File("area/tool.zip");
  const std::string area = tree.Path("area");
  HostDirIndex index(Watch::kWhereLocal);
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "tool.zip");
  if (!index.Watched(area)) GTEST_SKIP() << "the temporary directory's file system cannot be watched here";
  const auto listing = index.Entries(area);
  ASSERT_NE(listing, nullptr);

  tree.File("area/readme.txt");
  EXPECT_EQ(index.FindEntryName(area, "README.TXT"), "readme.txt");
  // Two names exchanged: each is removed and added in the events, and both are still there.
  ASSERT_EQ(renameat2(AT_FDCWD, tree.Path("area/tool.zip").c_str(), AT_FDCWD,
                      tree.Path("area/readme.txt").c_str(), RENAME_EXCHANGE),
            0);
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "tool.zip");
  EXPECT_EQ(index.FindEntryName(area, "README.TXT"), "readme.txt");
  tree.Dir("area/sub");
  EXPECT_EQ(index.FindEntryName(area, "SUB"), "sub");
  fs::rename(tree.Path("area/readme.txt"), tree.Path("area/readme.old"));
  EXPECT_EQ(index.FindEntryName(area, "README.TXT"), std::nullopt);
  EXPECT_EQ(index.FindEntryName(area, "README.OLD"), "readme.old");
  EXPECT_EQ(index.Reads(), 1);
  // What a search was given stays as it was given.
  EXPECT_EQ(listing->Size(), 1u);
  EXPECT_EQ(index.Entries(area)->Size(), 3u);

  // Other spellings of a name the listing holds (a read tells them apart where the file system
  // ignores case).
  tree.File("area/Tool.zip");
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "Tool.zip");
  fs::rename(tree.Path("area/Tool.zip"), tree.Path("area/TOOL.zip"));
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "TOOL.zip");
  fs::remove(tree.Path("area/TOOL.zip"));
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "tool.zip");
  // The exact name, made beside another spelling, is the one taken.
  tree.File("area/TOOL.ZIP");
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "TOOL.ZIP");
  fs::remove(tree.Path("area/TOOL.ZIP"));
  EXPECT_EQ(index.FindEntryName(area, "TOOL.ZIP"), "tool.zip");

  // Many changes at once are read afresh.
  const int64_t reads = index.Reads();
  for (int i = 0; i < 300; ++i) tree.File("area/n" + std::to_string(i));
  EXPECT_EQ(index.FindEntryName(area, "N299"), "n299");
  EXPECT_EQ(index.Reads(), reads + 1);
  // The directory itself renamed and another made in its place.
  fs::rename(area, tree.Path("old"));
  tree.File("area/TOOL.ZIP");
  EXPECT_EQ(index.FindEntryName(area, "Tool.Zip"), "TOOL.ZIP");
  EXPECT_EQ(index.Entries(area)->Size(), 1u);
}

// A long PATH is searched for every archive: a directory on it, and each above it, is looked in
// each time. The whole walk stays kept, however many directories it passes.
TEST(HostDirIndexTest, ADirectoryWalkOfManyDirectoriesIsReadOncePerDirectory) {
  for (const Watch watch : {Watch::kWhereLocal, Watch::kTimesOnly}) {
    SCOPED_TRACE(WatchText(watch));
    TempTree tree;
    std::vector<std::string> dirs;
    for (int i = 0; i < 40; ++i) {
      // Appended piece by piece: GCC 12 at -O3 takes "d" + a temporary for an overlapping copy.
      std::string dir = "d";
      dir += std::to_string(i);
      dir += "/bin";
      tree.File(dir + "/tool");
      dirs.push_back(tree.Path(dir));
      DateBack(dirs.back(), 3600 + i);
    }
    HostDirIndex index(watch);
    for (int round = 0; round < 3; ++round)
      for (const std::string& dir : dirs) EXPECT_EQ(index.FindEntryName(dir, "TOOL"), "tool");
    EXPECT_EQ(index.Reads(), 40);
  }
}

// A mount on the way raises no event of any directory watched: the mount table tells. In a
// mount namespace of its own, so the test needs the right to make one (root).
TEST(HostDirIndexTest, AMountOnTheWayOfWatchedDirectoriesIsSeen) {
  TempTree tree;
  tree.File("top/mid/low/tool.zip");
  tree.File("other/low/Tool.zip");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(77);
    const DriveMap drives = Drives(tree, Watch::kWhereLocal);
    const char* dos = "D:\\TOP\\MID\\LOW\\TOOL.ZIP";
    // Twice, so every directory on the way is kept and found sure.
    if (drives.ToHost(dos) != tree.Path("top/mid/low/tool.zip") ||
        drives.ToHost(dos) != tree.Path("top/mid/low/tool.zip"))
      _exit(1);
    if (!drives.Index().Watched(tree.Path("top/mid/low"))) _exit(78);
    if (mount(tree.Path("other").c_str(), tree.Path("top/mid").c_str(), nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    _exit(drives.ToHost(dos) == tree.Path("top/mid/low/Tool.zip") ? 0 : 2);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to be had here";
  if (WEXITSTATUS(status) == 78)
    GTEST_SKIP() << "the temporary directory's file system cannot be watched here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform
