// The built morvelan, with the built front ends, on an area of archives that strangers uploaded:
// members that climb out with ".." or an absolute name, a FILE_ID.DIZ that is a link or a
// directory, a member far larger than its archive, damaged and truncated archives, escape
// sequences in names and texts, archives under the wrong extension. Nothing is written anywhere
// but the list, no escape sequence reaches the terminal, and every archive is looked at.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/board_builder.h"
#include "testing/board_checks.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::Directory;
using testing_support::DirName;
using testing_support::File;
using testing_support::Huge;
using testing_support::Link;
using testing_support::ParseFileList;
using testing_support::PtyScreen;
using testing_support::StoredFile;
using testing_support::ZipBytes;

constexpr char kArea[] = "C:\\FILES\\NEW\\";
constexpr char kList[] = "C:\\FILES\\NEW\\NEW.DIR";

struct Upload {
  std::string name;
  std::string bytes;
  std::string description;  // what the run must make of it; "." for nothing
};

std::string Damaged(std::string zip) {
  // The middle of the deflated data, past the local header.
  for (std::size_t at = 60; at < zip.size() / 2; at += 7) zip[at] = static_cast<char>(zip[at] ^ 0x5A);
  return zip;
}

TEST(HostileArchiveTest, NothingEscapesAndTheRunGoesOn) {
  Board board;
  // The sysop's name and the area's title carry escapes of their own, as a careless edit can leave.
  board.WriteConfig({"C:\\BBS", "no", "Jane \x1b[2JDoe", "yes"});
  board.AddArea({"\x1b]0;TAKEN OVER\x07Uploads", "NEW", "C:\\FILES\\NEW"});
  // Listed names still waiting for a description that stand for things no archiver must be run
  // on, or that would never end if one were: a FIFO, a directory, a link to a device.
  std::vector<testing_support::ListEntry> waiting;
  for (const char* name : {"PIPE.ZIP", "FOLDER.ZIP", "ZERO.ZIP"})
    waiting.push_back({DirName(name), ".", 1, "Someone", "01/02/95", 3654});
  board.WriteFileList("C:\\FILES\\NEW\\NEW", waiting);
  mkfifo(board.HostPath("C:\\FILES\\NEW\\PIPE.ZIP").c_str(), 0644);
  board.MakeDir("C:\\FILES\\NEW\\FOLDER.ZIP");
  fs::create_symlink("/dev/zero", board.HostPath("C:\\FILES\\NEW\\ZERO.ZIP"));
  const fs::path secret = board.Root() / "secret.txt";
  std::ofstream(secret) << "Secret text\r\n";
  const std::string upward = "Escaped upward\r\n";
  const std::string good = "Found by its signature\r\n";
  const std::string absolute = (board.Root() / "C" / "FILE_ID.DIZ").string();
  const std::vector<Upload> uploads = {
      {"DOTDOT.ZIP", ZipBytes({File("../FILE_ID.DIZ", upward)}), "."},
      {"DEEPUP.ZIP", ZipBytes({File("sub/../../../FILE_ID.DIZ", upward)}), "."},
      {"ABSHOST.ZIP", ZipBytes({File(absolute, upward)}), "."},
      {"ABSROOT.ZIP", ZipBytes({File("/FILE_ID.DIZ", upward)}), "."},
      {"LINK.ZIP", ZipBytes({Link("FILE_ID.DIZ", secret.string())}), "."},
      {"RELLINK.ZIP", ZipBytes({Link("FILE_ID.DIZ", "../../../secret.txt")}), "."},
      {"DIR.ZIP", ZipBytes({Directory("FILE_ID.DIZ/")}), "."},
      {"HUGE.ZIP", ZipBytes({Huge("FILE_ID.DIZ", "A huge member\r\n", 64ull << 20)}),
       "A huge member A huge member A huge member A huge member A huge member A huge "},
      {"DAMAGED.ZIP", Damaged(ZipBytes({File("FILE_ID.DIZ", std::string(4000, 'x') + "\r\n")})), "."},
      {"TRUNCATE.ZIP", ZipBytes({File("FILE_ID.DIZ", good)}).substr(0, 40), "."},
      {"GARBAGE.ZIP", "PK\x03\x04" + std::string(300, '\xFF'), "."},
      {"EMPTY.ZIP", ZipBytes({}), "."},
      {"ESCNAME.ZIP", ZipBytes({File("\x1b]0;TAKEN OVER\x07\x1b[2J.DIZ", upward)}), "."},
      // Escapes in the text are dropped one character at a time, as every other control code.
      {"ESCTEXT.ZIP", ZipBytes({File("FILE_ID.DIZ", "\x1b]0;TAKEN\x07\x1b[2JShown text\r\n")}),
       "0;TAKEN2JShown text "},
      {"ROOTWINS.ZIP",
       ZipBytes({File("SUB/FILE_ID.DIZ", "From below\r\n"), File("file_id.diz", "From the root\r\n")}),
       "From the root "},
      // The front end goes by the signature: a ZIP named as another kind is read all the same.
      {"MISNAMED.ARJ", ZipBytes({File("FILE_ID.DIZ", good)}), "Found by its signature "},
      {"MISNAMED.LZH", ZipBytes({File("../FILE_ID.DIZ", upward)}), "."},
      {"MISNAMED.RAR", ZipBytes({Link("FILE_ID.DIZ", secret.string())}), "."},
      {"MISNAMED.ARC", ZipBytes({StoredFile("FILE_ID.DIZ", good)}), "Found by its signature "},
  };
  for (const Upload& upload : uploads) board.WriteFile(kArea + upload.name, upload.bytes);
  const std::string before = board.ReadFile(kList);
  auto tree = testing_support::Snapshot(board.Root());
  ASSERT_FALSE(fs::exists("/FILE_ID.DIZ"));

  const PtyScreen screen = testing_support::RunBoardOnPty(board);

  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  EXPECT_TRUE(testing_support::TerminalIsSane(screen));
  const std::string after = board.ReadFile(kList);
  EXPECT_TRUE(testing_support::ListIsWhole(after));
  EXPECT_TRUE(testing_support::ListKeepsRecords(before, after));
  const auto entries = ParseFileList(after);
  ASSERT_GE(entries.size(), 4u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(entries[i].description, ".") << entries[i].fileName;
  // Only the list has changed; nothing was written beside it, above the program's directory or
  // through a link.
  auto now = testing_support::Snapshot(board.Root());
  tree.erase("C/FILES/NEW/NEW.DIR");
  now.erase("C/FILES/NEW/NEW.DIR");
  EXPECT_EQ(now, tree);
  EXPECT_FALSE(fs::exists("/FILE_ID.DIZ"));
  // Only Morvelan's own sequences reach the terminal.
  EXPECT_EQ(screen.Output().find("\x1b]"), std::string::npos);
  EXPECT_EQ(screen.Output().find('\x07'), std::string::npos);
  EXPECT_EQ(screen.Output().find("\x1b[2J.DIZ"), std::string::npos);
  EXPECT_EQ(screen.Output().find("\x1b[2JDoe"), std::string::npos);

  std::map<std::string, std::string> descriptions;
  for (const auto& entry : ParseFileList(after)) descriptions[entry.fileName] = entry.description;
  int found = 0;
  for (const Upload& upload : uploads) {
    EXPECT_EQ(descriptions[DirName(upload.name)], upload.description) << upload.name;
    if (upload.description != ".") ++found;
  }
  EXPECT_NE(testing_support::RowWith(
                screen, "A total of " + std::to_string(found) + " new FILE_ID.DIZ descriptions were added."),
            0)
      << screen.Output();
}

// Links planted in the program's directory under the names of its working files: nothing is
// written through them, and the run works as usual.
TEST(HostileArchiveTest, LinksAtTheWorkingFileNames) {
  for (const char* planted : {"FILE_ID.DIZ", "MORVELAN.$$$"}) {
    SCOPED_TRACE(planted);
    Board board;
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
    board.AddArea({"Uploads", "NEW", "C:\\FILES\\NEW"});
    board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
    board.WriteFile("C:\\FILES\\NEW\\TOOL.ZIP", ZipBytes({File("FILE_ID.DIZ", "A fine tool\r\n")}));
    const fs::path victim = board.Root() / "victim.txt";
    std::ofstream(victim) << "Untouched\r\n";
    fs::create_symlink(victim, board.HostPath(Board::kUtilDir) / planted);

    const PtyScreen screen = testing_support::RunBoardOnPty(board);

    EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
    EXPECT_TRUE(testing_support::TerminalIsSane(screen));
    EXPECT_EQ(testing_support::TempTree::Read(victim.string()), "Untouched\r\n");
    const auto entries = ParseFileList(board.ReadFile(kList));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].fileName, DirName("TOOL.ZIP"));
    // A stale working file is taken away before it is used: the link goes, the archive is read.
    EXPECT_FALSE(fs::exists(fs::symlink_status(board.HostPath(Board::kUtilDir) / planted)));
    EXPECT_EQ(entries[2].description, "A fine tool ");
  }
}

}  // namespace

namespace {

// The swap file's name taken beforehand by what cannot be taken away (a FIFO, a directory): the
// run neither blocks on the FIFO nor writes through or removes what stands there, and the archive
// is still listed.
TEST(HostileArchiveTest, SwapNameTakenByAFifoOrADirectory) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "directory");
    Board board;
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
    board.AddArea({"Uploads", "NEW", "C:\\FILES\\NEW"});
    board.WriteFileList("C:\\FILES\\NEW\\NEW", {});
    board.WriteFile("C:\\FILES\\NEW\\TOOL.ZIP", ZipBytes({File("FILE_ID.DIZ", "A fine tool\r\n")}));
    const fs::path taken = board.HostPath(Board::kUtilDir) / "MORVELAN.$$$";
    if (fifo) {
      ASSERT_EQ(mkfifo(taken.c_str(), 0644), 0);
    } else {
      fs::create_directory(taken);
    }
    const testing_support::RunResult result = board.Run();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(lstat(taken.c_str(), &info), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode));
    const auto entries = ParseFileList(board.ReadFile(kList));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].fileName, DirName("TOOL.ZIP"));
  }
}

}  // namespace
