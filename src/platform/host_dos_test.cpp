#include "platform/host_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/runtime.h"
#include "platform/text_screen.h"
#include "testing/hooked_host_dos.h"
#include "testing/temp_tree.h"

namespace platform {
namespace {

using testing_support::InDirectory;
using testing_support::ScopedEnv;
using testing_support::TempTree;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// In a death test's child: writes past this size fail (SIGXFSZ is ignored by then).
void LimitFileSize(rlim_t bytes) {
  // Soft and hard limit are lowered together, and an unprivileged process cannot raise a hard
  // limit again. In the test process itself the limit would therefore stay in force for the tests
  // that follow.
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

class HostDosTest : public ::testing::Test {
 protected:
  // A run-time error prints the final screen: whatever an earlier test left there would be
  // written against the file-size limits the death tests set.
  HostDosTest() { Screen().ClearScreen(); }

  HostDos MakeDos() { return HostDos(Drives(), Program()); }
  // With the tests' hooks.
  testing_support::HookedHostDos MakeHookedDos() {
    return testing_support::HookedHostDos(Drives(), Program());
  }
  DriveMap Drives() {
    MountTable mounts;
    mounts.Set('D', Mount{tree.Root(), std::filesystem::canonical(tree.Root()).string()});
    return DriveMap(std::move(mounts));
  }
  ProgramLocation Program() { return ProgramLocation{"D:\\MORVELAN", "D:\\", "", tree.Root(), false, ""}; }
  TempTree tree;
};

// Joins the entries in the order they were returned, so one string comparison checks names,
// attributes, sizes and order together. The attribute is in hex and the size in decimal: a
// read-only file of 1 byte gives "READONLY.DAT 21 1; ", a directory "SUB 10 0; ".
std::string Show(const std::vector<DirEntry>& entries) {
  std::string text;
  for (const auto& e : entries) {
    char attr[8];
    std::snprintf(attr, sizeof attr, "%02X", e.attributes);
    text += e.name + " " + attr + " " + std::to_string(e.sizeBytes) + "; ";
  }
  return text;
}

// A file open for writing anywhere (here in this very process) is refused a read lease; once it
// is closed it is at rest, unless it changed within the age asked for. Where leases are refused,
// only the age tells.
TEST_F(HostDosTest, AFileOpenForWritingIsBeingWritten) {
  tree.File("UP/PART.ZIP", "part");
  auto dos = MakeHookedDos();
  {
    std::ofstream writer(tree.Path("UP/PART.ZIP"), std::ios::app);
    EXPECT_EQ(dos.ActivityOf("D:\\UP\\PART.ZIP", 0), FileActivity::kBeingWritten);
    dos.SetLeasesRefused(true);
    EXPECT_EQ(dos.ActivityOf("D:\\UP\\PART.ZIP", 0), FileActivity::kAtRest);
    EXPECT_EQ(dos.ActivityOf("D:\\UP\\PART.ZIP", 3600), FileActivity::kChangedRecently);
    dos.SetLeasesRefused(false);
  }
  EXPECT_EQ(dos.ActivityOf("D:\\UP\\PART.ZIP", 0), FileActivity::kAtRest);
  EXPECT_EQ(dos.ActivityOf("D:\\UP\\PART.ZIP", 3600), FileActivity::kChangedRecently);
  EXPECT_EQ(dos.ActivityOf("D:\\UP\\GONE.ZIP", 3600), FileActivity::kAtRest);
}

// A stamp tells a file that is not there, and changes with the file; a file changed a moment
// ago is not settled, and dating its modification back (as anyone who may write it can) does not
// settle it: its status change time stays.
TEST_F(HostDosTest, AStampChangesWithTheFileAndSettlesOnlyWithItsChangeTime) {
  HostDos dos = MakeDos();
  const std::optional<FileStamp> none = dos.StampOf("D:\\UTIL\\MORVELAN.EXT");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->exists);
  const std::string path = tree.File("UTIL/morvelan.ext", "*.ZIP\r\n");
  const std::optional<FileStamp> first = dos.StampOf("D:\\UTIL\\MORVELAN.EXT");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->exists);
  EXPECT_EQ(first->sizeBytes, 7);
  EXPECT_FALSE(first->settled);
  const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), anHourAgo, 0), 0);
  const std::optional<FileStamp> datedBack = dos.StampOf("D:\\UTIL\\MORVELAN.EXT");
  ASSERT_TRUE(datedBack);
  EXPECT_NE(*datedBack, *first);
  EXPECT_FALSE(datedBack->settled);
  tree.File("UTIL/morvelan.ext", "*.ARJ\r\n*.LZH\r\n");
  EXPECT_NE(*dos.StampOf("D:\\UTIL\\MORVELAN.EXT"), *datedBack);
  tree.Dir("UTIL/DIR.EXT");
  EXPECT_FALSE(dos.StampOf("D:\\UTIL\\DIR.EXT")->exists);
  // The name the host spells as DOS does wins over another spelling, as ToHost has it.
  const std::optional<FileStamp> lower = dos.StampOf("D:\\UTIL\\MORVELAN.EXT");
  tree.File("UTIL/MORVELAN.EXT", "*.ZIP\r\n*.ARJ\r\n*.LZH\r\n");
  const std::optional<FileStamp> upper = dos.StampOf("D:\\UTIL\\MORVELAN.EXT");
  EXPECT_EQ(upper->sizeBytes, 21);
  EXPECT_NE(upper->inode, lower->inode);
  EXPECT_EQ(dos.StampOf("D:\\UTIL\\.\\MORVELAN.EXT")->inode, upper->inode);
  EXPECT_EQ(dos.StampOf("D:\\util\\morvelan.ext")->inode, lower->inode);
}

// Names come back in upper case and sorted, whatever their case on the host. ".hidden" is in
// neither expected list: it is not shown and not reported to the hook either.
TEST_F(HostDosTest, DirectorySearchShowsWhatDosCouldSee) {
  tree.File("area/zeta.zip", "12345");
  tree.File("area/Alpha.TXT", "abc");
  // Mode 0444 has no write bit, which the search shows as the read-only attribute: 21 instead of
  // 20.
  chmod(tree.File("area/readonly.dat", "r").c_str(), 0444);
  tree.File("area/NOEXT");
  tree.File("area/LongFileName.txt");
  tree.File("area/two.dots.txt");
  tree.File("area/sp ace.txt");
  tree.File("area/plus+.txt");
  tree.File("area/.hidden");
  tree.File("area/dup.txt", "lower");
  tree.File("area/DUP.TXT", "up");
  tree.Dir("area/Sub");
  // A link is shown with the size of its target, so LINK.TXT has the 5 bytes of zeta.zip. The
  // target is a relative name, resolved from the link's own directory.
  std::filesystem::create_symlink("zeta.zip", tree.Path("area/link.txt"));
  std::filesystem::create_symlink("missing", tree.Path("area/dangling.lnk"));
  // "fifo.p" would be a valid 8.3 name, so only its kind can be the reason it is passed over.
  mkfifo(tree.Path("area/fifo.p").c_str(), 0644);

  HostDos dos = MakeDos();
  std::vector<std::string> passedOver;
  // The reason is recorded as the enumerator's number: 0 not a DOS name, 1 same name in other
  // case, 2 too large, 3 neither file nor directory. Reordering PassedOver changes the strings
  // expected here.
  dos.SetPassedOverHook([&](std::string_view, std::string_view name, HostDos::PassedOver why) {
    passedOver.push_back(std::string(name) + "=" + std::to_string(static_cast<int>(why)));
  });
  EXPECT_EQ(Show(dos.FindEntries("D:\\AREA\\*.*", 0)),
            "ALPHA.TXT 20 3; DUP.TXT 20 2; LINK.TXT 20 5; NOEXT 20 0; READONLY.DAT 21 1; ZETA.ZIP 20 5; ");
  // Sorted so that the order of the reports does not matter. The sort is by byte, which puts
  // "LongFileName.txt" before "dangling.lnk".
  std::sort(passedOver.begin(), passedOver.end());
  EXPECT_EQ(passedOver,
            (std::vector<std::string>{"LongFileName.txt=0", "dangling.lnk=3", "dup.txt=1", "fifo.p=3",
                                      "plus+.txt=0", "sp ace.txt=0", "two.dots.txt=0"}));
  passedOver.clear();

  struct Case {
    std::string pattern;
    uint8_t mask;
    std::string entries;
  };
  // The mask adds to the plain files rather than selecting: kAttrDirectory shows SUB along with
  // them, 0 leaves it out. A pattern without an extension, "*" or "*.", finds only names that have
  // none. A missing directory, a wildcard in the directory part, an empty name and a drive without
  // a mount give an empty result, not an error.
  const Case cases[] = {
      {"D:\\AREA\\*.*", kAttrDirectory,
       "ALPHA.TXT 20 3; DUP.TXT 20 2; LINK.TXT 20 5; NOEXT 20 0; READONLY.DAT 21 1; "
       "SUB 10 0; ZETA.ZIP 20 5; "},
      {"D:\\AREA\\*", kAttrAll, "NOEXT 20 0; SUB 10 0; "},
      {"D:\\AREA\\*.", 0, "NOEXT 20 0; "},
      {"d:/area/z*.*", 0, "ZETA.ZIP 20 5; "},
      {"D:\\AREA\\?ETA.ZI?", 0, "ZETA.ZIP 20 5; "},
      {"D:\\AREA\\*.T?T", 0, "ALPHA.TXT 20 3; DUP.TXT 20 2; LINK.TXT 20 5; "},
      // "*" fills the rest of its field: "A*Z.TXT" is "A*.TXT".
      {"D:\\AREA\\A*Z.TXT", 0, "ALPHA.TXT 20 3; "},
      // Exact names, as a test for existence uses them.
      {"D:\\AREA\\alpha.txt", 0, "ALPHA.TXT 20 3; "},
      {"D:\\AREA\\SUB", 0, ""},
      {"D:\\AREA\\SUB", kAttrDirectory, "SUB 10 0; "},
      {"D:\\AREA\\MISSING.TXT", kAttrAll, ""},
      // A long name is not cut to 8.3 to find another file.
      {"D:\\AREA\\ALPHAXXXXX.TXT", 0, ""},
      {"D:\\AREA\\ALPHA.TXTX", 0, ""},
      {"D:\\AREA\\LongFileName.txt", 0, ""},
      {"D:\\AREA\\", kAttrAll, ""},
      {"D:\\NOWHERE\\*.*", kAttrAll, ""},
      {"D:\\AR*\\*.*", kAttrAll, ""},
      {"Q:\\*.*", kAttrAll, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(dos.FindEntries(c.pattern, c.mask)), c.entries) << c.pattern;
  // Only what the pattern was looking for is reported.
  passedOver.clear();
  // This exact name finds its file and reports nothing. The next pattern fits LongFileName.txt,
  // which cannot be shown, so that is the single report although the directory holds other entries
  // DOS could not see.
  dos.FindEntries("D:\\AREA\\ALPHA.TXT", kAttrAll);
  dos.FindEntries("D:\\AREA\\long*.TXT", kAttrAll);
  EXPECT_EQ(passedOver, (std::vector<std::string>{"LongFileName.txt=0"}));

  // From here the host's working directory corresponds to D:\AREA\SUB, and the patterns below are
  // relative to it. "D:INNER.TXT" is relative too: it names a drive, but no backslash follows the
  // colon.
  InDirectory cwd(tree.Path("area/Sub"));
  tree.File("area/Sub/inner.txt");
  EXPECT_EQ(Show(dos.FindEntries("*.*", 0)), "INNER.TXT 20 0; ");
  EXPECT_EQ(Show(dos.FindEntries("D:INNER.TXT", 0)), "INNER.TXT 20 0; ");
  EXPECT_EQ(Show(dos.FindEntries("..\\NOEXT", 0)), "NOEXT 20 0; ");
}

// A listing tells the read-only attribute from each entry's stat where it can: it must say what
// the kernel says of writing the file (and a file without write bits is read-only even to root),
// as the search for one name, which asks the kernel, does.
TEST_F(HostDosTest, AListingsReadOnlyAttributeIsWhatTheKernelSaysOfWritingTheFile) {
  struct Case {
    const char* name;
    mode_t mode;
    bool otherOwner;  // given to nobody (root only)
    bool immutable;   // root only, where the file system has the attribute
  };
  const Case cases[] = {
      {"OWN.TXT", 0644, false, false},     {"NOWRITE.TXT", 0444, false, false},
      {"GROUPW.TXT", 0464, false, false},  {"OTHERW.TXT", 0446, false, false},
      {"NOBODY.TXT", 0644, true, false},   {"NOBODYW.TXT", 0666, true, false},
      {"NOBODYRO.TXT", 0444, true, false}, {"FIXED.TXT", 0644, false, true},
  };
  std::vector<std::string> made;
  for (const Case& c : cases) {
    const std::string path = tree.File(std::string("AREA/") + c.name, "x");
    if (c.otherOwner && (geteuid() != 0 || chown(path.c_str(), 65534, 65534) != 0)) continue;
    if (c.immutable) {
      const int fd = open(path.c_str(), O_RDONLY);
      int flags = 0;
      const bool set = geteuid() == 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                       (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
      close(fd);
      if (!set) continue;
    }
    chmod(path.c_str(), c.mode);
    made.push_back(c.name);
  }
  HostDos dos = MakeDos();
  const std::vector<DirEntry> listing = dos.FindEntries("D:\\AREA\\*.*", kAttrAll);
  ASSERT_EQ(listing.size(), made.size());
  for (const DirEntry& entry : listing) {
    SCOPED_TRACE(entry.name);
    const std::string path = tree.Path("AREA/" + entry.name);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const bool readOnly = (info.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
    EXPECT_EQ((entry.attributes & kAttrReadOnly) != 0, readOnly);
    const std::vector<DirEntry> one = dos.FindEntries("D:\\AREA\\" + entry.name, kAttrAll);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].attributes, entry.attributes);
  }
  for (const std::string& name : made) {
    const std::string path = tree.Path("AREA/" + name);
    const int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) close(fd);
  }
}

// Exact names must give the same entries and the same reports as a wildcard search would, while
// the directory is read from the host only once.
TEST_F(HostDosTest, PlainNamesInADirectoryAtRestAreFoundAsAFullReadWouldFindThem) {
  tree.File("AREA/dup.txt", "lower");
  tree.File("AREA/DUP.TXT", "up");
  tree.File("AREA/mixed.TXT", "abc");
  tree.File("AREA/Mixed.Txt", "ab");
  tree.File("AREA/sp ace.txt");
  tree.File("AREA/LongFileName.txt");
  tree.Dir("AREA/Sub");
  // Dated back, as a board at rest is: the directory is read once and kept.
  for (const std::string& dir : {tree.Root(), tree.Path("AREA")}) {
    // Only the modification time is set, one hour back; UTIME_OMIT leaves the access time alone.
    // This has to come after the last file is made, because creating an entry sets its directory's
    // modification time to now.
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
  }
  HostDos dos = MakeDos();
  std::vector<std::string> passedOver;
  dos.SetPassedOverHook([&](std::string_view, std::string_view name, HostDos::PassedOver why) {
    passedOver.push_back(std::string(name) + "=" + std::to_string(static_cast<int>(why)));
  });
  struct Case {
    std::string pattern;
    uint8_t mask;
    std::string entries;
    std::vector<std::string> passedOver;
  };
  // Of mixed.TXT and Mixed.Txt the second is shown, since "M" sorts before "m" by byte; its 2
  // bytes tell it from the other's 3. SUB searched without kAttrDirectory is simply not found:
  // leaving it out by mask is not reported to the hook.
  const Case cases[] = {
      {"D:\\AREA\\dup.txt", 0, "DUP.TXT 20 2; ", {"dup.txt=1"}},
      // Neither in upper case: the first in byte order.
      {"D:\\AREA\\MIXED.TXT", 0, "MIXED.TXT 20 2; ", {"mixed.TXT=1"}},
      // Blanks only pad the name's fields.
      {"D:\\AREA\\mixed .txt", 0, "MIXED.TXT 20 2; ", {"mixed.TXT=1"}},
      {"D:\\AREA\\SP ACE.TXT", kAttrAll, "", {"sp ace.txt=0"}},
      {"D:\\AREA\\longfilename.txt", 0, "", {"LongFileName.txt=0"}},
      {"D:\\AREA\\SUB", kAttrDirectory, "SUB 10 0; ", {}},
      {"D:\\AREA\\SUB", 0, "", {}},
      {"D:\\AREA\\NONE.TXT", kAttrAll, "", {}},
      {"D:\\AREA\\MIXED.TXTX", kAttrAll, "", {}},
  };
  for (const auto& c : cases) {
    // The hook only appends, so the list is emptied to hold the reports of this one pattern.
    passedOver.clear();
    EXPECT_EQ(Show(dos.FindEntries(c.pattern, c.mask)), c.entries) << c.pattern;
    EXPECT_EQ(passedOver, c.passedOver) << c.pattern;
  }
  // One read of AREA for all of them.
  EXPECT_EQ(dos.Drives().Index().Reads(), 1);
}

TEST_F(HostDosTest, DirectorySearchSizesFitDosOrTheFileIsPassedOver) {
  // truncate extends the empty file without writing data, so files of several gigabytes normally
  // take next to no disk space. The lambda has to return void because ASSERT_EQ leaves it with a
  // plain return.
  const auto sized = [&](const char* name, off_t size) {
    ASSERT_EQ(truncate(tree.File(name).c_str(), size), 0);
  };
  // The largest size that still fits, 2^31 - 1 = 2147483647. The next file has 3 * 2^30 =
  // 3221225472 bytes and is over the limit; off_t{3} keeps that shift from overflowing an int.
  sized("big/EDGE.BIN", INT32_MAX);
  sized("big/HUGE.BIN", off_t{3} << 30);
  HostDos dos = MakeDos();
  std::vector<std::string> passedOver;
  dos.SetPassedOverHook([&](std::string_view, std::string_view name, HostDos::PassedOver why) {
    if (why == HostDos::PassedOver::kTooLarge) passedOver.emplace_back(name);
  });
  EXPECT_EQ(Show(dos.FindEntries("D:\\BIG\\*.*", 0)), "EDGE.BIN 20 2147483647; ");
  EXPECT_EQ(passedOver, std::vector<std::string>{"HUGE.BIN"});
}

TEST_F(HostDosTest, DirectorySearchPassesOverSockets) {
  tree.Dir("s");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = tree.Path("s/SOCK");
  // The address was zeroed above, so leaving at least one byte of sun_path unused keeps the copied
  // path terminated.
  if (path.size() >= sizeof address.sun_path) GTEST_SKIP() << "temp path too long for a socket";
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing the descriptor does not remove the name bind made: the socket stays in the directory
  // for the search to meet.
  close(fd);
  tree.File("s/FILE");
  EXPECT_EQ(Show(MakeDos().FindEntries("D:\\S\\*.*", kAttrAll)), "FILE 20 0; ");
}

// A listing names only what the board could offer: no DOS device names, and no link that leads
// off the drives the table mounts. A search for one name (an archiver on PATH) still follows a
// link anywhere, and without a table (Z: only standing in for the root) no link is listed.
TEST_F(HostDosTest, AListingKeepsToTheBoardsDrivesAndPassesOverDeviceNames) {
  TempTree outside;
  const std::string offDrives = outside.File("SECRET.ZIP", "secret");
  tree.File("area/GAME.ZIP", "game");
  tree.File("area/con.zip", "device");
  tree.File("area/CLOCK$", "device");
  tree.File("other/SHARE.ZIP", "shared");
  std::filesystem::create_symlink(offDrives, tree.Path("area/STOLEN.ZIP"));
  std::filesystem::create_symlink("../other/SHARE.ZIP", tree.Path("area/SHARED.ZIP"));

  HostDos dos = MakeDos();
  std::vector<std::string> passedOver;
  dos.SetPassedOverHook([&](std::string_view, std::string_view name, HostDos::PassedOver why) {
    passedOver.push_back(std::string(name) + "=" + std::to_string(static_cast<int>(why)));
  });
  EXPECT_EQ(Show(dos.FindEntries("D:\\AREA\\*.*", kAttrAll)), "GAME.ZIP 20 4; SHARED.ZIP 20 6; ");
  std::sort(passedOver.begin(), passedOver.end());
  EXPECT_EQ(passedOver, (std::vector<std::string>{"CLOCK$=4", "STOLEN.ZIP=5", "con.zip=4"}));
  EXPECT_EQ(Show(dos.FindEntries("D:\\AREA\\STOLEN.ZIP", kAttrAll)), "STOLEN.ZIP 20 6; ");
  EXPECT_EQ(Show(dos.FindEntries("D:\\AREA\\CON.ZIP", kAttrAll)), "");

  // The same directory seen only through the Z: that stands in for the host root.
  HostDos rootOnly{DriveMap(MountTable()), ProgramLocation{"Z:\\MORVELAN", "Z:\\", "", "/", false, ""}};
  std::string area = tree.Path("area");
  for (char& c : area) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Show(rootOnly.FindEntries("Z:" + area + "\\*.*", kAttrAll)), "GAME.ZIP 20 4; ");
}

// A list kept open between appends stands for a fresh open only while its name leads to the very
// file, untouched since this process left it; anything else done to it says otherwise.
TEST_F(HostDosTest, AnOpenRecordFileIsAsLeftOnlyUntilAnythingChangesIt) {
  const std::string list = tree.Path("DATA/LIST.DIR");
  struct Case {
    const char* what;
    std::function<void()> change;
    bool stillAsLeft;
  };
  const Case cases[] = {
      {"nothing done", [] {}, true},
      {"read by another program", [&] { TempTree::Read(list); }, true},
      {"appended to by another program",
       [&] {
         const int other = open(list.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(other, "++", 2), 2);
         close(other);
       },
       false},
      {"made read-only", [&] { chmod(list.c_str(), 0444); }, false},
      {"given to another group",
       [&] { ASSERT_EQ(chown(list.c_str(), -1, getgid() + 1) == 0, geteuid() == 0); }, geteuid() != 0},
      {"replaced by a rename",
       [&] {
         tree.File("DATA/NEW.TMP", "0123456789XY");
         std::filesystem::rename(tree.Path("DATA/NEW.TMP"), list);
       },
       false},
      {"moved away", [&] { std::filesystem::rename(list, tree.Path("DATA/OLD.DIR")); }, false},
      {"given another link", [&] { std::filesystem::create_hard_link(list, tree.Path("DATA/LINK.DIR")); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tree.Path("DATA"));
    tree.File("DATA/LIST.DIR", "0123456789");
    HostDos dos = MakeDos();
    auto opened = dos.OpenRecordFile("D:\\DATA\\LIST.DIR");
    ASSERT_TRUE(opened.file);
    EXPECT_FALSE(opened.file->StillAsLeft());  // never marked
    opened.file->Append(Bytes("XY"));
    opened.file->MarkAsLeft();
    c.change();
    EXPECT_EQ(opened.file->StillAsLeft(), c.stillAsLeft);
    opened.file->Close();
    EXPECT_FALSE(opened.file->StillAsLeft());
  }
  // A name the host spells otherwise is opened by the whole way at every append.
  tree.File("DATA/lower.dir", "0123456789");
  HostDos dos = MakeDos();
  auto opened = dos.OpenRecordFile("D:\\DATA\\LOWER.DIR");
  ASSERT_TRUE(opened.file);
  opened.file->MarkAsLeft();
  EXPECT_FALSE(opened.file->StillAsLeft());
}

// The in-place passes keep a list open while archivers run: a list another program renamed a new
// one over, or deleted, meanwhile has no name left, whatever name the host spells it by; one that
// was only moved, or changed, still has one.
TEST_F(HostDosTest, AnOpenRecordFileIsUnlinkedOnceReplacedOrDeleted) {
  struct Case {
    const char* what;
    const char* hostName;
    std::function<void(const std::string& list)> change;
    bool unlinked;
  };
  const Case cases[] = {
      {"nothing done", "LIST.DIR", [](const std::string&) {}, false},
      {"made read-only", "LIST.DIR", [](const std::string& list) { chmod(list.c_str(), 0444); }, false},
      {"replaced by a rename", "LIST.DIR",
       [&](const std::string& list) {
         tree.File("DATA/NEW.TMP", "0123456789");
         std::filesystem::rename(tree.Path("DATA/NEW.TMP"), list);
       },
       true},
      {"replaced by a rename, spelt in lower case", "list.dir",
       [&](const std::string& list) {
         tree.File("DATA/NEW.TMP", "0123456789");
         std::filesystem::rename(tree.Path("DATA/NEW.TMP"), list);
       },
       true},
      {"deleted", "LIST.DIR", [](const std::string& list) { std::filesystem::remove(list); }, true},
      {"moved away", "LIST.DIR",
       [&](const std::string& list) { std::filesystem::rename(list, tree.Path("DATA/OLD.DIR")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(tree.Path("DATA"));
    tree.File(std::string("DATA/") + c.hostName, "0123456789");
    HostDos dos = MakeDos();
    auto opened = dos.OpenRecordFile("D:\\DATA\\LIST.DIR");
    ASSERT_TRUE(opened.file);
    c.change(tree.Path(std::string("DATA/") + c.hostName));
    EXPECT_EQ(opened.file->Unlinked(), c.unlinked);
    opened.file->Close();
  }
}

TEST_F(HostDosTest, RecordFilesOpenReadWriteWithoutCreate) {
  tree.File("data/LIST.DIR", "0123456789");
  tree.Dir("data/Sub");
  HostDos dos = MakeDos();
  struct Case {
    std::string path;
    int errorCode;
  };
  const Case cases[] = {
      {"D:\\DATA\\NEW.DIR", kErrFileNotFound},     {"D:\\NODIR\\LIST.DIR", kErrPathNotFound},
      {"D:\\DATA\\LIST.DIR\\X", kErrPathNotFound}, {"D:\\DATA\\SUB", kErrAccessDenied},
      {"Q:\\LIST.DIR", kErrPathNotFound},
  };
  for (const auto& c : cases) {
    const auto opened = dos.OpenRecordFile(c.path);
    EXPECT_FALSE(opened.file) << c.path;
    EXPECT_EQ(opened.errorCode, c.errorCode) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(tree.Path("data/NEW.DIR")));
  if (geteuid() != 0) {
    chmod(tree.Path("data/LIST.DIR").c_str(), 0444);
    EXPECT_EQ(dos.OpenRecordFile("D:\\DATA\\LIST.DIR").errorCode, kErrAccessDenied);
    chmod(tree.Path("data/LIST.DIR").c_str(), 0644);
  }

  auto opened = dos.OpenRecordFile("d:\\data\\list.dir");
  ASSERT_TRUE(opened.file);
  auto& file = *opened.file;
  EXPECT_EQ(file.DosPath(), "d:\\data\\list.dir");
  EXPECT_EQ(file.SizeBytes(), 10);
  std::vector<uint8_t> three(3);
  file.ReadAt(2, three);
  EXPECT_EQ(three, Bytes("234"));
  // Where the file ends there is nothing to read, and that is no error.
  EXPECT_FALSE(file.ReadAtIfAny(10, three));
  EXPECT_FALSE(file.ReadAtIfAny(20, three));
  ASSERT_TRUE(file.ReadAtIfAny(7, three));
  EXPECT_EQ(three, Bytes("789"));
  file.WriteAt(8, Bytes("abcd"));
  EXPECT_EQ(file.Append(Bytes("XY")), 12);
  // Another program appends meanwhile: the next append lands after it.
  {
    const int other = open(tree.Path("data/LIST.DIR").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(other, "++", 2), 2);
    close(other);
  }
  EXPECT_EQ(file.Append(Bytes("Z")), 16);
  file.WriteAt(0, Bytes("#"));
  file.Close();
  EXPECT_EQ(TempTree::Read(tree.Path("data/LIST.DIR")), "#1234567abcdXY++Z");
}

// Each statement runs in a child process, so the run-time error ends only that child. The file has
// 1010 bytes, which the offsets below are chosen around.
TEST_F(HostDosTest, RecordFileFailuresEndTheRunWithTheirLocation) {
  // Large enough for a death test's own output to stay below the file-size limit used here.
  tree.File("data/LIST.DIR", "0123456789" + std::string(1000, '-'));
  HostDos dos = MakeDos();
  auto opened = [&] {
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the final screen, where the death test reads it
    return dos.OpenRecordFile("D:\\DATA\\LIST.DIR");
  };
  // Only 2 of the 4 bytes asked for exist at offset 1008. A partial record is an error, reported
  // at the record's start.
  EXPECT_EXIT(
      {
        std::vector<uint8_t> four(4);
        opened().file->ReadAt(1008, four);
      },
      ::testing::ExitedWithCode(100), "Runtime error 100 at D:\\\\DATA\\\\LIST\\.DIR offset 1008\\.");
  // Offset 1010 is exactly the end of the file: reading nothing at all ends the run with the same
  // code 100.
  EXPECT_EXIT(
      {
        std::vector<uint8_t> one(1);
        opened().file->ReadAt(1010, one);
      },
      ::testing::ExitedWithCode(100), "offset 1010\\.");
  EXPECT_EXIT(
      {
        auto file = opened().file;
        file->Close();
        file->SizeBytes();
      },
      ::testing::ExitedWithCode(103), "Runtime error 103 at D:\\\\DATA\\\\LIST\\.DIR");
  // With a limit of 1012 only 2 of the 4 bytes fit, yet the message gives the record's start,
  // 1010. The handlers are installed first because SIGXFSZ would by default kill the child before
  // the write could report its failure.
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        LimitFileSize(1012);
        opened().file->WriteAt(1010, Bytes("abcd"));
      },
      ::testing::ExitedWithCode(101), "Runtime error 101 at D:\\\\DATA\\\\LIST\\.DIR offset 1010\\.");
}

// The record would end at 1050 but the limit is 1020, so 20 of its 50 bytes can reach the file
// before the write fails. The parent then finds the original 1000 bytes: the fragment was cut off
// before the run ended.
TEST_F(HostDosTest, AFailedAppendLeavesNoFragment) {
  const std::string path = tree.File("data/LIST.DIR", std::string(1000, 'r'));
  HostDos dos = MakeDos();
  // Past the file-size limit the record is half written, then the write fails.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        InstallSignalHandlers();
        LimitFileSize(1020);
        dos.OpenRecordFile("D:\\DATA\\LIST.DIR").file->Append(std::vector<uint8_t>(50, 'n'));
      },
      ::testing::ExitedWithCode(101), "Runtime error 101 at D:\\\\DATA\\\\LIST\\.DIR offset 1000\\.");
  EXPECT_EQ(TempTree::Read(path), std::string(1000, 'r'));
}

// Another program's append caught half-way (the file grows page by page): the record is read
// whole once the rest arrives, instead of ending the run as a short read.
TEST_F(HostDosTest, ARecordHalfAppendedByAnotherProgramIsReadWhole) {
  const std::string path = tree.File("data/LIST.DIR", std::string(1000, 'r') + "01234");
  auto dos = MakeHookedDos();
  int waits = 0;
  dos.SetAppendWaitHook([&] {
    if (waits++ == 0) std::ofstream(path, std::ios::binary | std::ios::app) << "56789";
  });
  auto opened = dos.OpenRecordFile("D:\\DATA\\LIST.DIR");
  ASSERT_TRUE(opened.file);
  std::vector<uint8_t> record(10);
  opened.file->ReadAt(1000, record);
  EXPECT_EQ(record, Bytes("0123456789"));
  EXPECT_EQ(waits, 1);
}

TEST_F(HostDosTest, TextFilesAndDeletes) {
  tree.File("area/Files.bbs", "a\r\nb");
  chmod(tree.File("area/KEEP.TXT").c_str(), 0444);
  tree.Dir("area/SUB");
  HostDos dos = MakeDos();
  EXPECT_EQ(dos.ReadFileBytes("D:\\AREA\\FILES.BBS"), "a\r\nb");
  EXPECT_EQ(dos.ReadFileBytes("D:\\AREA\\NONE.BBS"), std::nullopt);
  EXPECT_EQ(dos.ReadFileBytes("D:\\AREA\\SUB"), std::nullopt);
  // Read in pieces from any offset, the end told by a short read; what ReadFileBytes refuses
  // does not open.
  const std::unique_ptr<ReadOnlyFile> listing = dos.OpenReadOnly("D:\\AREA\\FILES.BBS");
  ASSERT_TRUE(listing);
  char piece[3] = {};
  EXPECT_EQ(listing->ReadAt(1, piece), 3u);
  EXPECT_EQ(std::string(piece, 3), "\r\nb");
  EXPECT_EQ(listing->ReadAt(3, piece), 1u);
  EXPECT_EQ(listing->ReadAt(9, piece), 0u);
  EXPECT_EQ(dos.ReadFileHead("D:\\AREA\\FILES.BBS", 2), "a\r");
  ASSERT_EQ(mkfifo(tree.Path("area/PIPE.BBS").c_str(), 0600), 0);
  EXPECT_EQ(dos.OpenReadOnly("D:\\AREA\\PIPE.BBS"), nullptr) << "a FIFO never blocks the open";
  EXPECT_EQ(dos.OpenReadOnly("D:\\AREA\\SUB"), nullptr);
  EXPECT_EQ(dos.OpenReadOnly("D:\\AREA\\NONE.BBS"), nullptr);

  struct Case {
    std::string path;
    int result;
  };
  const Case cases[] = {
      {"D:\\AREA\\NONE.BBS", kErrFileNotFound},
      {"D:\\NODIR\\FILES.BBS", kErrPathNotFound},
      {"D:\\AREA\\SUB", kErrAccessDenied},
      // DOS does not delete a read-only file.
      {"D:\\AREA\\KEEP.TXT", kErrAccessDenied},
      {"Q:\\FILES.BBS", kErrPathNotFound},
      {"D:\\AREA\\FILES.BBS", 0},
      {"D:\\AREA\\FILES.BBS", kErrFileNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(dos.DeleteFile(c.path), c.result) << c.path;
  EXPECT_FALSE(std::filesystem::exists(tree.Path("area/Files.bbs")));
  EXPECT_TRUE(std::filesystem::exists(tree.Path("area/KEEP.TXT")));
}

// The head of a file another program made (a decoder's FILE_ID.DIZ) is read from that file
// alone: a link left at the name, or a FIFO, gives nothing, and no read waits.
TEST_F(HostDosTest, AFileHeadIsNeverReadThroughALinkOrFromAFifo) {
  tree.File("area/secret.txt", "root only\r\n");
  tree.File("area/PLAIN.DIZ", "plain\r\n");
  std::filesystem::create_symlink(tree.Path("area/secret.txt"), tree.Path("area/FILE_ID.DIZ"));
  ASSERT_EQ(mkfifo(tree.Path("area/PIPE.DIZ").c_str(), 0600), 0);
  HostDos dos = MakeDos();
  EXPECT_EQ(dos.ReadFileHead("D:\\AREA\\FILE_ID.DIZ", 4096), std::nullopt);
  EXPECT_EQ(dos.ReadFileHead("D:\\AREA\\PIPE.DIZ", 4096), std::nullopt);
  EXPECT_EQ(dos.ReadFileHead("D:\\AREA\\PLAIN.DIZ", 4096), "plain\r\n");
}

// A drive mounted -t cdrom or -ro: read as usual, but nothing is opened for writing or deleted,
// as on a CD-ROM under DOS; the current drive counts for a path without a letter.
TEST_F(HostDosTest, AReadOnlyDriveRefusesWritesAsAReadOnlyFileDoes) {
  tree.File("cd/LIST.DIR", std::string(147, '\0'));
  tree.File("cd/FILES.BBS", "GAME.ZIP     A game\r\n");
  MountTable mounts;
  const std::string real = std::filesystem::canonical(tree.Root()).string();
  // One host directory is mounted twice, so any difference between D: and E: comes from the
  // read-only flag alone.
  mounts.Set('D', Mount{tree.Root(), real, true});
  mounts.Set('E', Mount{tree.Root(), real, false});
  HostDos dos(DriveMap(std::move(mounts)),
              ProgramLocation{"E:\\MORVELAN", "E:\\", "", tree.Root(), false, ""});

  EXPECT_EQ(dos.OpenRecordFile("D:\\CD\\LIST.DIR").errorCode, kErrAccessDenied);
  EXPECT_EQ(dos.DeleteFile("d:\\cd\\files.bbs"), kErrAccessDenied);
  // The flag gives every file the read-only attribute, although the host files are writable. In
  // "FILES.BBS 21 21" the first number is the attribute in hex, the second the size in bytes.
  EXPECT_EQ(Show(dos.FindEntries("D:\\CD\\*.*", 0)), "FILES.BBS 21 21; LIST.DIR 21 147; ");
  EXPECT_EQ(dos.ReadFileBytes("D:\\CD\\FILES.BBS"), "GAME.ZIP     A game\r\n");
  // The same directory through a drive that is not read-only.
  EXPECT_EQ(Show(dos.FindEntries("E:\\CD\\*.*", 0)), "FILES.BBS 20 21; LIST.DIR 20 147; ");
  EXPECT_TRUE(dos.OpenRecordFile("E:\\CD\\LIST.DIR").file);
  EXPECT_EQ(dos.DeleteFile("E:\\CD\\FILES.BBS"), 0);
}

TEST_F(HostDosTest, FreeSpaceIsCappedAndMinusOneWithoutAMount) {
  auto dos = MakeHookedDos();
  EXPECT_GE(dos.FreeSpace(4), 0);
  EXPECT_GE(dos.FreeSpace(26), 0);
  EXPECT_EQ(dos.FreeSpace(3), -1);
  EXPECT_EQ(dos.FreeSpace(27), -1);
  EXPECT_EQ(dos.FreeSpace(-1), -1);
  dos.SetFreeSpaceOverride([](int drive) -> std::optional<int64_t> {
    switch (drive) {
      case 4:
        return 5000;
      case 5:
        return int64_t{3} << 30;
      case 6:
        return -7;
      default:
        return std::nullopt;
    }
  });
  {
    InDirectory cwd(tree.Root());
    EXPECT_EQ(dos.FreeSpace(0), 5000);
  }
  EXPECT_EQ(dos.FreeSpace(4), 5000);
  EXPECT_EQ(dos.FreeSpace(5), -1);  // no mount: the override is not asked
  EXPECT_GE(dos.FreeSpace(26), 0);
}

TEST_F(HostDosTest, StartReadsTheTableBesideTheProgram) {
  tree.Dir("util");
  // All three mounts cover the program's directory. The expected name comes from U:, which is
  // mounted on that very directory and makes it the drive's root.
  tree.File("util/MORVELAN.DRV",
            "mount D " + tree.Root() + "\nmount E " + tree.Root() + "\nmount U " + tree.Path("util") + "\n");
  // No file util/morvelan exists: the table is looked for beside the path, and the start succeeds
  // without the program file.
  const auto started = HostDos::Start(tree.Path("util/morvelan").c_str());
  ASSERT_TRUE(started.dos) << started.error;
  EXPECT_EQ(started.dos->ProgramDir(), "U:\\");
  EXPECT_EQ(started.dos->ProgramPath(), "U:\\MORVELAN");
  // The environment for a child names the table this run used, so that a program started from it
  // can work with the same drives.
  const auto environment = started.dos->ChildEnvironment({});
  EXPECT_NE(
      std::find(environment.begin(), environment.end(), "MORVELAN_DRV=" + tree.Path("util/MORVELAN.DRV")),
      environment.end());

  // The table is replaced by one whose second line has no host directory. Start then returns no
  // HostDos, and its error text gives the line and the drive.
  tree.File("util/MORVELAN.DRV", "mount D " + tree.Root() + "\nmount E:\n");
  const auto broken = HostDos::Start(tree.Path("util/morvelan").c_str());
  EXPECT_FALSE(broken.dos);
  EXPECT_NE(broken.error.find("line 2: the host directory for drive E: is missing."), std::string::npos)
      << broken.error;
}

// A child is told the host paths of the DOS paths on its command line, found as every lookup
// finds them, or as the caller mapped them a moment ago; the switch and a bare member name are no
// paths of a drive.
TEST_F(HostDosTest, AChildIsGivenTheHostPathsOfItsDrivePaths) {
  tree.File("files/tool.zip");
  HostDos dos = MakeDos();
  const auto hostPaths =
      [&](const std::vector<std::string>& arguments,
          const std::vector<HostPathPair>& mapped = {}) -> std::optional<std::vector<HostPathPair>> {
    const std::string prefix = std::string(kHostPathsVariable) + "=";
    std::optional<std::vector<HostPathPair>> found;
    for (const std::string& entry : dos.ChildEnvironment(arguments, mapped))
      if (entry.starts_with(prefix)) {
        EXPECT_FALSE(found) << "twice: " << entry;
        found = DecodeHostPaths(std::string_view(entry).substr(prefix.size()), getpid());
        EXPECT_TRUE(found) << entry;
      }
    return found;
  };
  const std::vector<HostPathPair> expected = {{"D:\\FILES\\TOOL.ZIP", tree.Path("files/tool.zip")},
                                              {"D:\\", tree.Root()}};
  EXPECT_EQ(hostPaths({"e", "D:\\FILES\\TOOL.ZIP", "D:\\", "FILE_ID.DIZ", "Q:\\NO\\MOUNT"}), expected);
  EXPECT_EQ(hostPaths({"FILE_ID.DIZ"}), std::nullopt);
  // Only an argument spelt as the mapped one takes its host path from there.
  const std::vector<HostPathPair> mapped = {{"D:\\", "/as/mapped"}, {"D:\\FILES\\", "/not/asked"}};
  EXPECT_EQ(hostPaths({"D:\\FILES\\TOOL.ZIP", "D:\\"}, mapped),
            (std::vector<HostPathPair>{expected[0], {"D:\\", "/as/mapped"}}));
  // What this program's own parent left is not handed on.
  ScopedEnv inherited(kHostPathsVariable, "1,1:x,1:y");
  EXPECT_EQ(hostPaths({}), std::nullopt);
}

TEST_F(HostDosTest, TheEnvironmentShowsPathInDosForm) {
  HostDos dos = MakeDos();
  // The tree lies under D:, so its entry becomes D:\UTIL, though no such directory was made;
  // /usr/bin is outside D: and is named through Z:. The separator changes from ":" to ";". Other
  // variables are passed on unchanged, even when their value looks like a path.
  ScopedEnv path("PATH", ("/usr/bin:" + tree.Path("Util")).c_str());
  ScopedEnv other("MORVELAN_OTHER", "/x/y");
  EXPECT_EQ(dos.GetEnv("PATH"), "Z:\\USR\\BIN;D:\\UTIL");
  EXPECT_EQ(dos.GetEnv("Path"), "Z:\\USR\\BIN;D:\\UTIL");
  EXPECT_EQ(dos.GetEnv("MORVELAN_OTHER"), "/x/y");
  EXPECT_EQ(dos.GetEnv("MORVELAN_UNSET_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Two HostDos in one process hold separate opens, as two runs would: flock tells them apart.
TEST_F(HostDosTest, ALockIsHeldAgainstEveryOtherOpenUntilItsHolderEnds) {
  tree.File("BBS/FBOARDS.DAT", "");
  tree.Dir("BBS/UTIL");
  ASSERT_EQ(mkfifo(tree.Path("BBS/PIPE").c_str(), 0600), 0);
  MountTable mounts;
  mounts.Set('D', Mount{tree.Root(), std::filesystem::canonical(tree.Root()).string()});
  auto first = std::make_unique<HostDos>(DriveMap(std::move(mounts)), ProgramLocation{});
  HostDos second = MakeDos();
  for (const char* path : {"D:\\BBS\\UTIL\\", "D:\\bbs\\fboards.dat"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(first->LockUntilExit(path, {}), LockResult::kLocked);
    EXPECT_EQ(second.LockUntilExit(path, {}), LockResult::kHeld);
  }
  // Nothing to lock: a missing file, a drive without a mount, and a FIFO, which must not hold
  // the run at its open.
  for (const char* path : {"D:\\BBS\\MISSING.DAT", "Q:\\FBOARDS.DAT", "D:\\BBS\\PIPE"})
    EXPECT_EQ(second.LockUntilExit(path, {}), LockResult::kNotFound) << path;

  int waits = 0;
  const auto waited = second.LockUntilExit("D:\\BBS\\FBOARDS.DAT", [&](const LockHolder& holder) {
    ++waits;
    EXPECT_EQ(holder.pid, getpid());
    EXPECT_FALSE(holder.stopped);
    first.reset();  // the other run ends
    return true;
  });
  EXPECT_EQ(waited, LockResult::kLocked);
  EXPECT_EQ(waits, 1);
  // The first's other lock went with it.
  EXPECT_EQ(second.LockUntilExit("D:\\BBS\\UTIL\\", {}), LockResult::kLocked);
  HostDos third = MakeDos();
  EXPECT_EQ(third.LockUntilExit("D:\\BBS\\UTIL\\", {}), LockResult::kHeld);
}

TEST_F(HostDosTest, TheProgramFilesOwnDirectoryIsFoundThroughLinks) {
  tree.File("install/bin/morvelan", "");
  tree.Dir("bbs/util");
  std::filesystem::create_symlink(tree.Path("install/bin/morvelan"), tree.Path("bbs/util/morvelan"));
  MountTable mounts;
  mounts.Set('D', Mount{tree.Root(), std::filesystem::canonical(tree.Root()).string()});
  const DriveMap drives(std::move(mounts));
  // The program is started through a link in bbs/util, but the answer is the directory of the file
  // the link leads to. A path where nothing exists gives an empty string.
  EXPECT_EQ(ResolvedDosDir(drives, FindProgramFile(tree.Path("bbs/util/morvelan").c_str())),
            "D:\\INSTALL\\BIN\\");
  EXPECT_EQ(ResolvedDosDir(drives, FindProgramFile(tree.Path("bbs/util/gone").c_str())), "");
  // Without a mount over its directory (Z: elsewhere) the directory has no DOS name.
  MountTable elsewhere;
  // This Z: covers only bbs, while the link leads into install, which lies outside it.
  elsewhere.Set('Z', Mount{tree.Path("bbs"), std::filesystem::canonical(tree.Path("bbs")).string()});
  EXPECT_EQ(
      ResolvedDosDir(DriveMap(std::move(elsewhere)), FindProgramFile(tree.Path("bbs/util/morvelan").c_str())),
      "");
}

}  // namespace
}  // namespace platform
