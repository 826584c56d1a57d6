#include "platform/dos_paths.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "testing/temp_tree.h"

namespace platform {
namespace {

using testing_support::InDirectory;
using testing_support::ScopedEnv;
using testing_support::TempTree;

MountTable Mounts(std::initializer_list<std::pair<char, std::string>> mounts, bool keepZ = true) {
  MountTable table;
  if (!keepZ) table.Remove('Z');
  for (const auto& [letter, dir] : mounts) {
    char real[PATH_MAX];
    table.Set(letter, Mount{dir, realpath(dir.c_str(), real) ? real : dir});
  }
  return table;
}

class DosPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.File("Files/New/readme.txt", "x");
    tree.File("Files/Readme", "x");
    tree.File("Case/Alpha.txt");
    tree.File("Case/alpha.TXT");
    tree.File("Case/ALPHA.DOC");
    tree.File("Case/alpha.doc");
  }
  TempTree tree;
  std::string R(std::string_view relative) const { return tree.Path(relative); }
};

TEST_F(DosPathsTest, DosPathsFindHostNamesWhateverTheirCase) {
  const DriveMap drives(Mounts({{'D', tree.Root()}}));
  // The DOS form of the tree through Z: (the host root).
  const std::string zRoot = *drives.ToDos(std::filesystem::canonical(tree.Root()).string());
  struct Case {
    std::string dos;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"D:\\FILES\\NEW\\README.TXT", R("Files/New/readme.txt")},
      {"d:/files/new/readme.txt", R("Files/New/readme.txt")},
      // Not there yet: kept as given, below what does exist.
      {"D:\\FILES\\NEW\\NEWFILE.DIZ", R("Files/New/NEWFILE.DIZ")},
      {"D:\\MISSING\\Sub\\X.TXT", R("MISSING/Sub/X.TXT")},
      {"D:\\MISSING\\..\\FILES\\NEW", R("Files/New")},
      // ".." never climbs above the drive's directory.
      {"D:\\FILES\\..\\..\\..\\FILES", R("Files")},
      {"D:\\..", tree.Root()},
      {"D:\\FILES\\.\\NEW\\.\\", R("Files/New")},
      {"D:\\FILES\\\\NEW", R("Files/New")},
      // A trailing full stop is the name without it.
      {"D:\\FILES\\README.", R("Files/Readme")},
      {"D:\\", tree.Root()},
      {"D:", tree.Root()},
      // An exact match wins, else the first case-insensitive one in name order.
      {"D:\\CASE\\alpha.TXT", R("Case/alpha.TXT")},
      {"D:\\CASE\\ALPHA.TXT", R("Case/Alpha.txt")},
      {"D:\\CASE\\ALPHA.DOC", R("Case/ALPHA.DOC")},
      {"D:\\CASE\\Alpha.Doc", R("Case/ALPHA.DOC")},
      {zRoot + "\\FILES\\NEW\\README.TXT", std::filesystem::canonical(R("Files/New/readme.txt")).string()},
      {"Q:\\X", std::nullopt},
      {"1:\\X", std::nullopt},
      {std::string("D:\\FILES\0\\X", 11), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(drives.ToHost(c.dos), c.host) << c.dos;
}

// Where the host spells the directories as DOS does, a path is taken at once at its last
// directory, and gives what the walk gives: the last name in any case, an exact one first,
// through a link on the way too. A directory renamed to another case, or an exact one made
// beside that afterwards, is found at the next lookup as by the walk.
TEST(DosPathsVerbatimTest, APathSpeltAsGivenGivesWhatTheWalkGives) {
  TempTree tree;
  tree.File("FILES/NEW/readme.txt");
  tree.File("FILES/NEW/TOOL.ZIP");
  tree.File("FILES/NEW/tool.zip");
  tree.File("FILES/NOTES");
  std::filesystem::create_directory_symlink("NEW", tree.Path("FILES/LINK"));
  const DriveMap drives(Mounts({{'D', tree.Root()}}));
  using Leaf = DriveMap::Leaf;
  struct Case {
    std::string dos;
    std::string host;
  };
  const Case cases[] = {
      {"D:\\FILES\\NEW\\README.TXT", "FILES/NEW/readme.txt"},
      {"D:\\FILES\\NEW\\TOOL.ZIP", "FILES/NEW/TOOL.ZIP"},
      {"D:\\FILES\\NEW\\NEWFILE.DIZ", "FILES/NEW/NEWFILE.DIZ"},
      {"D:\\FILES\\NEW\\", "FILES/NEW"},
      {"D:\\FILES\\LINK\\README.TXT", "FILES/LINK/readme.txt"},
      {"D:\\FILES\\NOTES\\X", "FILES/NOTES/X"},
      {"D:\\FILES\\NEW\\..\\NOTES", "FILES/NOTES"},
  };
  // Whatever the caller expects of the last name, the answer is the same.
  for (const Leaf leaf : {Leaf::kAny, Leaf::kDirectory, Leaf::kLikelyThere})
    for (const Case& c : cases)
      EXPECT_EQ(drives.ToHost(c.dos, leaf), tree.Path(c.host)) << c.dos << " " << static_cast<int>(leaf);

  std::filesystem::rename(tree.Path("FILES/NEW"), tree.Path("FILES/new"));
  EXPECT_EQ(drives.ToHost("D:\\FILES\\NEW\\README.TXT"), tree.Path("FILES/new/readme.txt"));
  EXPECT_EQ(drives.ToHost("D:\\FILES\\NEW", Leaf::kDirectory), tree.Path("FILES/new"));
  EXPECT_EQ(drives.ToHost("D:\\FILES\\NEW\\README.TXT", Leaf::kLikelyThere),
            tree.Path("FILES/new/readme.txt"));
  tree.File("FILES/NEW/readme.txt");
  EXPECT_EQ(drives.ToHost("D:\\FILES\\NEW\\README.TXT"), tree.Path("FILES/NEW/readme.txt"));
}

TEST_F(DosPathsTest, RelativePathsAndTheCurrentDirectory) {
  const DriveMap drives(Mounts({{'D', tree.Root()}, {'E', R("Case")}}));
  InDirectory cwd(R("Files"));
  EXPECT_EQ(drives.CurrentDirectory(), "D:\\FILES\\");
  EXPECT_EQ(drives.CurrentDrive(), 4);
  EXPECT_EQ(drives.ToHost("NEW\\README.TXT"), R("Files/New/readme.txt"));
  EXPECT_EQ(drives.ToHost("D:NEW"), R("Files/New"));
  EXPECT_EQ(drives.ToHost("..\\CASE"), R("Case"));
  EXPECT_EQ(drives.ToHost("\\CASE"), R("Case"));
  EXPECT_EQ(drives.ToHost(""), R("Files"));
  // Another drive's relative path starts at its root.
  EXPECT_EQ(drives.ToHost("E:ALPHA.TXT"), R("Case/Alpha.txt"));
}

// The parent's answer is kept, but a forked child that changes its directory (a decoder does)
// must not be given it.
TEST_F(DosPathsTest, AForkedChildThatChangesItsDirectoryIsNotGivenItsParentsOne) {
  const DriveMap drives(Mounts({{'D', tree.Root()}}));
  InDirectory cwd(R("Files"));
  ASSERT_EQ(drives.CurrentDirectory(), "D:\\FILES\\");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool changed = chdir(R("Case").c_str()) == 0;
    _exit(changed && drives.CurrentDirectory() == "D:\\CASE\\" ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(drives.CurrentDirectory(), "D:\\FILES\\");
}

TEST_F(DosPathsTest, HostPathsInDosForm) {
  const DriveMap drives(Mounts({{'D', tree.Root()}, {'E', R("Files")}}));
  EXPECT_EQ(drives.ToDos(tree.Root()), "D:\\");
  EXPECT_EQ(drives.ToDos(tree.Root() + "/"), "D:\\");
  EXPECT_EQ(drives.ToDos(R("Case/alpha.TXT")), "D:\\CASE\\ALPHA.TXT");
  // The longest mount prefix wins; a prefix must end at a component.
  EXPECT_EQ(drives.ToDos(R("Files/New/readme.txt")), "E:\\NEW\\README.TXT");
  EXPECT_EQ(drives.ToDos(R("FilesX")), "D:\\FILESX");
  EXPECT_EQ(drives.ToDos("/usr/bin"), "Z:\\USR\\BIN");
  EXPECT_EQ(drives.ToDos("/"), "Z:\\");
  {
    InDirectory cwd(R("Files"));
    EXPECT_EQ(drives.ToDos("New/../New/x"), "E:\\NEW\\X");
  }
  EXPECT_EQ(drives.PathListToDos("/usr/bin:" + R("Files/New") + ":/bin"), "Z:\\USR\\BIN;E:\\NEW;Z:\\BIN");

  const DriveMap withoutRoot(Mounts({{'D', tree.Root()}}, /*keepZ=*/false));
  EXPECT_EQ(withoutRoot.ToDos("/usr/bin"), std::nullopt);
  EXPECT_EQ(withoutRoot.PathListToDos("/usr/bin:" + R("Files")), "D:\\FILES");
}

TEST_F(DosPathsTest, AMountThroughALinkMapsTheLinksTargetBack) {
  std::filesystem::create_directory_symlink(R("Files"), R("board"));
  const DriveMap drives(Mounts({{'D', R("board")}}));
  EXPECT_EQ(drives.ToDos(std::filesystem::canonical(R("Files/New")).string()), "D:\\NEW");
  EXPECT_EQ(drives.ToDos(R("board/New")), "D:\\NEW");
  InDirectory cwd(R("board/New"));  // the host cwd is the link's target
  EXPECT_EQ(drives.CurrentDirectory(), "D:\\NEW\\");
}

TEST_F(DosPathsTest, TheProgramFileAndItsDosForm) {
  tree.Dir("util");
  std::filesystem::create_symlink("/bin/true", R("util/morvelan"));
  // A link is not resolved: its directory is the program's.
  const ProgramFile linked = FindProgramFile(R("util/morvelan").c_str());
  EXPECT_EQ(linked.hostPath, R("util/morvelan"));
  EXPECT_EQ(linked.hostDir, R("util"));
  {
    InDirectory cwd(R("Files"));
    EXPECT_EQ(FindProgramFile("../util/./morvelan").hostPath,
              std::filesystem::canonical(R("util")).string() + "/morvelan");
  }
  EXPECT_EQ(FindProgramFile("morvelan_tests").hostPath,
            std::filesystem::read_symlink("/proc/self/exe").string());

  const auto onU = LocateProgram(DriveMap(Mounts({{'U', R("util")}})), linked);
  EXPECT_EQ(onU.error, "");
  EXPECT_EQ(onU.dosPath, "U:\\MORVELAN");
  EXPECT_EQ(onU.dosDir, "U:\\");
  const auto onZ = LocateProgram(DriveMap(), linked);
  EXPECT_EQ(onZ.dosDir, *DriveMap().ToDos(R("util")) + "\\");
}

TEST_F(DosPathsTest, AProgramPathDosCannotHoldIsRefusedWithAMountToFixIt) {
  const std::string deep(70, 'd');
  const std::string longName(40, 'n');
  tree.Dir(deep);
  tree.Dir("with blank");
  tree.Dir("d52/" + std::string(50, 'x'));
  struct Case {
    std::string hostDir;
    std::string file;
    std::string problem;
  };
  const Case cases[] = {
      {R(deep), "morvelan", " characters long, and DOS allows 67."},
      {R("d52/" + std::string(50, 'x')), longName, " characters long, and DOS allows 80."},
      {R("with blank"), "morvelan", " holds a blank, which a command line would split."},
  };
  for (const auto& c : cases) {
    const auto location = LocateProgram(DriveMap(Mounts({{'U', tree.Root()}, {'C', "/"}})),
                                        ProgramFile{c.hostDir + "/" + c.file, c.hostDir});
    EXPECT_NE(location.error.find(c.problem), std::string::npos) << location.error;
    const bool quote = c.hostDir.find(' ') != std::string::npos;
    const std::string mountLine = "mount D " + (quote ? "\"" + c.hostDir + "\"" : c.hostDir);
    // U and C are taken, so the first free letter is suggested.
    EXPECT_NE(location.error.find("in " + c.hostDir + "/MORVELAN.DRV"), std::string::npos) << location.error;
    EXPECT_NE(location.error.find(mountLine + "\r\nmakes it D:\\.\r\n"), std::string::npos) << location.error;
  }
  const auto noDrive =
      LocateProgram(DriveMap(Mounts({{'D', R("Files")}}, false)), ProgramFile{R("util/morvelan"), R("util")});
  EXPECT_NE(noDrive.error.find("its directory " + R("util") + " is on no drive."), std::string::npos)
      << noDrive.error;
  EXPECT_NE(noDrive.error.find("mount U " + R("util")), std::string::npos) << noDrive.error;
}

TEST_F(DosPathsTest, TheMountTableBesideTheProgramOrTheParents) {
  const std::string util = tree.Dir("util");
  const std::string other = tree.Dir("other");
  tree.File("util/morvelan.drv", "mount D " + R("Files") + "\n");
  tree.File("other/MORVELAN.DRV", "mount E " + R("Case") + "\n");
  const ProgramFile program{util + "/morvelan", util};
  const ProgramFile elsewhere{R("Files/morvelan"), R("Files")};

  ScopedEnv parent(kMountTableVariable, (other + "/MORVELAN.DRV").c_str());
  const auto beside = LoadDriveMap(program, MountTableSource::kBesideProgram);
  ASSERT_TRUE(beside.drives) << beside.error;
  EXPECT_EQ(beside.drives->Mounts().SourcePath(), util + "/morvelan.drv");
  EXPECT_TRUE(beside.drives->DriveMount(4));

  const auto parents = LoadDriveMap(program, MountTableSource::kParentThenBesideProgram);
  ASSERT_TRUE(parents.drives) << parents.error;
  EXPECT_TRUE(parents.drives->DriveMount(5));
  EXPECT_FALSE(parents.drives->DriveMount(4));

  // The child is told which table, and only that one.
  const auto environment = ChildEnvironment(beside.drives->Mounts());
  EXPECT_EQ(std::count(environment.begin(), environment.end(), "MORVELAN_DRV=" + util + "/morvelan.drv"), 1);
  EXPECT_EQ(std::count_if(environment.begin(), environment.end(),
                          [](const std::string& e) { return e.starts_with("MORVELAN_DRV="); }),
            1);
  const auto none = LoadDriveMap(elsewhere, MountTableSource::kBesideProgram);
  ASSERT_TRUE(none.drives);
  EXPECT_EQ(none.drives->Mounts().SourcePath(), "");
  for (const auto& e : ChildEnvironment(none.drives->Mounts()))
    EXPECT_FALSE(e.starts_with("MORVELAN_DRV=")) << e;
  EXPECT_NE(std::find(environment.begin(), environment.end(), "PATH=" + std::string(getenv("PATH"))),
            environment.end());

  {
    ScopedEnv gone(kMountTableVariable, R("gone.drv").c_str());
    const auto missing = LoadDriveMap(program, MountTableSource::kParentThenBesideProgram);
    EXPECT_FALSE(missing.drives);
    EXPECT_NE(missing.error.find("does not exist"), std::string::npos) << missing.error;
  }
  tree.File("util/morvelan.drv", "mount D\n");
  const auto broken = LoadDriveMap(program, MountTableSource::kBesideProgram);
  EXPECT_FALSE(broken.drives);
  EXPECT_EQ(broken.error,
            "Error in " + util + "/morvelan.drv, line 1: the host directory for drive D: is missing.\r\n");
}

TEST(HostPathsTest, WhatIsEncodedDecodesForItsMakerAlone) {
  // Host paths may hold any byte but NUL; the lengths keep them apart.
  const std::vector<HostPathPair> paths = {
      {"D:\\FILES\\TOOL.ZIP", "/srv/a,b/12:x\n/tool.zip"}, {"U:\\", "/srv/util"}, {"E:\\X", ""}};
  const std::string value = EncodeHostPaths(4242, paths);
  EXPECT_EQ(EncodeHostPaths(7, {{"C:\\A", "/a"}}), "7,4:C:\\A,2:/a");
  EXPECT_EQ(DecodeHostPaths(value, 4242), paths);
  EXPECT_EQ(DecodeHostPaths(value, 4243), std::nullopt);
  for (const std::string bad : {"", "4242", "4242,", "x,1:a,1:b", "4242,1:a", "4242,1:a,", "4242,1:a,2:b",
                                "4242,1:a1:b", "4242,:a,1:b", "4242,1x:a,1:b", "4242,99999999999999999999:a"})
    EXPECT_EQ(DecodeHostPaths(bad, 4242), std::nullopt) << bad;
}

}  // namespace
}  // namespace platform
