#include "describe/diz_import.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text_screen.h"
#include "testing/board_builder.h"
#include "testing/fake_dos.h"

namespace describe {
namespace {

using testing_support::HeaderBytes;

TEST(DizTextTest, TextTreatment) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  const std::string nineWords =
      "ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ";  // 72
  const std::vector<Case> cases = {
      {"the last CR leaves its space", "TWO WORDS\r\n", "TWO WORDS "},
      {"CR LF lines become words", "LINE ONE\r\nLINE TWO\r\n", "LINE ONE LINE TWO "},
      {"LF-only lines become words", "ONE\nTWO\nEND \n", "ONE TWO END  "},
      {"LF-only lines as an Amiga wrote them", "Great game\nby Someone\n", "Great game by Someone "},
      {"CR alone, CR LF and LF alone give the same", "A\rB\r\nC\nD\r", "A B C D "},
      {"an LF right after a CR adds nothing", "END\r\n", "END "},
      {"an LF after CR LF is a line end of its own", "END\r\n\n", "END  "},
      {"a tab counts as a space", "TAB\tSPLITS\r", "TAB SPLITS "},
      {"tabs collapse with their neighbours", "A \t\t B\t\r", "A B  "},
      {"no line end loses the last word", "NO LINE END", "NO LINE "},
      {"no space and no CR gives nothing", "NOSPACE", ""},
      {"cut at 78, then back to a space", nineWords + "ABCDEFGH ABCDEFGH\r\n", nineWords},
      {"exactly 78 ending in a space stays", nineWords + "ABCDE ", nineWords + "ABCDE "},
      {"a space then the last CR leaves two spaces", "END \r", "END  "},
      {"CR spaces collapse when a kept character follows", "A\r\r\rB\r", "A B "},
      {"runs of spaces collapse", "A    B    ", "A B "},
      {"leading spaces and line ends go", "\r\n  \r\nHELLO\r\n", "HELLO "},
      {"nothing after Ctrl-Z", "KEEP\r\x1ALOST\r\n", "KEEP "},
      {"empty", "", ""},
      {"only dropped characters, spaces and line ends", " \r\n\t\n<=>[\\]^{|}~\x7F\x80\xFF \r\n", ""},
      {"a dropped character leaves no trace", "A<B>C=D\r", "ABCD "},
      // 8/9..10/11, 12/13/14 and 25/26/27 around the control characters that act, then 31/32,
      // 59/60, 62/63, 90/91, 94/95, 122/123, 127, 128 and 255 at the class edges.
      {"class boundaries", std::string("\x08\x0B\x0C\x0E\x19\x1B\x1F ;<>?Z[^_z{\x7F\x80\xFF") + "!\r",
       ";?Z_z! "},
      {"the text holds 255 characters at most", std::string(300, '\r') + "WORD \r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DizText(c.bytes), c.expected);
  }
}

// A board on the fake: ProgramDir C:\BBS\, the area in C:\FILES\, PKUNZIP.EXE and ARJ.EXE on
// PATH. The fake archiver leaves the FILE_ID.DIZ that `dizOf` holds for the archive, if any.
class DizBoard : public ::testing::Test {
 protected:
  DizBoard() {
    dos.currentDirectory = "C:\\BBS\\";
    dos.environment["PATH"] = "C:\\TOOLS";
    dos.AddFile("C:\\TOOLS\\PKUNZIP.EXE", "program");
    dos.AddFile("C:\\TOOLS\\ARJ.EXE", "program");
    run.dos = &dos;
    run.programDir = "C:\\BBS\\";
    area.dirBase = "C:\\FILES\\FILES";
    area.areaDir = "c:\\files";
    area.title = "Utilities";
    area.number = 2;
    run.runChild = [this](std::string_view, std::string_view commandLine) {
      // [switch] archive directory member: the archive is the third word from the end.
      std::vector<std::string> words;
      std::istringstream split{std::string(commandLine)};
      for (std::string word; split >> word;) words.push_back(word);
      ASSERT_GE(words.size(), 3u);
      children.push_back(words[words.size() - 3]);
      EXPECT_FALSE(dos.files.count("C:\\BBS\\FILE_ID.DIZ")) << "the working file was not deleted first";
      auto it = dizOf.find(children.back());
      if (it != dizOf.end()) dos.AddFile("C:\\BBS\\FILE_ID.DIZ", it->second);
      if (onChild) onChild();
    };
  }

  testing_support::FakeDos dos;
  support::RunState run;
  support::Area area;
  std::map<std::string, std::string> dizOf;  // archive path as passed -> FILE_ID.DIZ bytes
  std::vector<std::string> children;         // archive of each archiver run
  std::function<void()> onChild;
};

TEST_F(DizBoard, DescriptionFromAnArchive) {
  dos.AddFile("C:\\FILES\\TOOL.ZIP", "zip");
  dizOf["C:\\FILES\\TOOL.ZIP"] = "A FINE TOOL\r\n";
  EXPECT_EQ(DizDescription(run, "C:\\FILES\\TOOL.ZIP"), "A FINE TOOL ");
  EXPECT_EQ(children, std::vector<std::string>{"C:\\FILES\\TOOL.ZIP"});
  EXPECT_FALSE(dos.files.count("C:\\BBS\\FILE_ID.DIZ"));
}

TEST_F(DizBoard, NoArchiverRunWithoutAnArchiveOfTheSixKinds) {
  dos.AddFile("C:\\FILES\\README.TXT", "text");
  dos.AddFile("C:\\FILES\\LOWER.zip", "zip");
  for (const char* path : {"C:\\FILES\\README.TXT", "C:\\FILES\\LOWER.zip", "C:\\FILES\\GONE.ZIP", ""}) {
    SCOPED_TRACE(path);
    dos.AddFile("C:\\BBS\\FILE_ID.DIZ", "STALE COPY \r\n");
    EXPECT_EQ(DizDescription(run, path), ".");
    EXPECT_FALSE(dos.files.count("C:\\BBS\\FILE_ID.DIZ"));
  }
  EXPECT_TRUE(children.empty());
}

TEST_F(DizBoard, ACopyLeftByAnotherRunIsNotTaken) {
  dos.AddFile("C:\\FILES\\NODIZ.ZIP", "zip");
  dos.AddFile("C:\\BBS\\FILE_ID.DIZ", "STALE COPY \r\n");
  EXPECT_EQ(DizDescription(run, "C:\\FILES\\NODIZ.ZIP"), ".");
  EXPECT_EQ(children.size(), 1u);
}

// A 147-byte record as the board stores it, built by hand so the check does not lean on the
// codec: bytes after each text are filled with 0xEE to show they are kept.
std::string Record(std::string_view fileName, std::string_view description, uint8_t tag) {
  std::string bytes(147, '\xEE');
  bytes[0] = static_cast<char>(fileName.size());
  bytes.replace(1, fileName.size(), fileName);
  bytes[13] = static_cast<char>(description.size());
  bytes.replace(14, description.size(), description);
  bytes[146] = static_cast<char>(tag);
  return bytes;
}

std::string RowText(int row, int fromCol, int toCol) {
  std::string text;
  for (int col = fromCol; col <= toCol; ++col)
    text += static_cast<char>(platform::Screen().Get(col - 1, row - 1).ch);
  return text;
}

int CentredCol(std::size_t length) { return 40 - static_cast<int>(length) / 2; }
std::string CentredText(int row, std::size_t length) {
  return RowText(row, CentredCol(length), CentredCol(length) + static_cast<int>(length) - 1);
}

uint8_t AttrAt(int col, int row) { return platform::Screen().Get(col - 1, row - 1).attr; }

TEST_F(DizBoard, PassFillsOnlyPlaceholdersFromAFileIdDiz) {
  platform::Screen().ClearScreen();
  for (const char* name : {"TOOL.ZIP", "EMPTY.ZIP", "HAS.ZIP", "LOWER.zip", "NODIZ.ZIP", "GAME.ARJ"})
    dos.AddFile(std::string("C:\\FILES\\") + name, "archive");
  dizOf["C:\\FILES\\TOOL.ZIP"] = "A FINE TOOL\r\n";
  dizOf["C:\\FILES\\EMPTY.ZIP"] = "<<>>\r\n";
  dizOf["C:\\FILES\\HAS.ZIP"] = "NEVER READ \r\n";
  dizOf["C:\\FILES\\GAME.ARJ"] = "SPACE GAME\r\n";
  const std::vector<std::string> before = {
      HeaderBytes(3),
      Record("TOOL    .ZIP", ".", 1),
      Record("EMPTY   .ZIP", ".", 2),
      Record("HAS     .ZIP", "Own words", 3),
      Record("GONE    .ZIP", ".", 4),
      Record("LOWER   .zip", ".", 5),
      Record("NODIZ   .ZIP", ".", 6),
      Record("GAME    .ARJ", ".", 7),
  };
  std::string list;
  for (const auto& r : before) list += r;
  list[0] = 'X';  // a header with stale bytes and count
  dos.AddFile("C:\\FILES\\FILES.DIR", list);

  std::vector<std::string> labels;
  onChild = [&] {
    labels.push_back(RowText(11, 29, 51) + "|" + RowText(12, 29, 51) + "|" + RowText(14, 27, 52));
    EXPECT_EQ(AttrAt(27, 14), 3 * 16 + 11);
  };
  run.dizFoundTotal = 5;
  ImportDizDescriptions(run, area);

  EXPECT_EQ(children, (std::vector<std::string>{"C:\\FILES\\TOOL.ZIP", "C:\\FILES\\EMPTY.ZIP",
                                                "C:\\FILES\\NODIZ.ZIP", "C:\\FILES\\GAME.ARJ"}));
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "YAX Files checked : 2  |.DIZ Desc's added :  0 | Checking for FILE_ID.DIZ ",
                        "YAX Files checked : 3  |.DIZ Desc's added : 1  | Checking for FILE_ID.DIZ ",
                        "YAX Files checked : 7  |.DIZ Desc's added : 1  | Checking for FILE_ID.DIZ ",
                        "YAX Files checked : 8  |.DIZ Desc's added : 1  | Checking for FILE_ID.DIZ ",
                    }));
  // Only the two records that took a text are counted; the empty result left "." unwritten.
  EXPECT_EQ(run.dizFoundTotal, 7);
  std::vector<std::string> after = before;
  after[0] = HeaderBytes(7);
  after[1].replace(13, 13,
                   "\x0C"
                   "A FINE TOOL ");
  after[7].replace(13, 12,
                   "\x0B"
                   "SPACE GAME ");
  std::string expected;
  for (const auto& r : after) expected += r;
  EXPECT_EQ(dos.files["C:\\FILES\\FILES.DIR"], expected);
  EXPECT_FALSE(dos.files.count("C:\\BBS\\FILE_ID.DIZ"));
  for (int row = 10; row <= 14; ++row) {
    EXPECT_EQ(RowText(row, 1, 80), std::string(80, ' ')) << "row " << row;
    EXPECT_EQ(AttrAt(1, row), 7);
    EXPECT_EQ(AttrAt(80, row), 7);
  }
}

// The pass's last lines are cleared at once; a change listener sees them before that.
TEST_F(DizBoard, NoneWhenNothingWasAddedAndTheEdgeRedrawn) {
  platform::Screen().ClearScreen();
  dos.AddFile("C:\\FILES\\NODIZ.ZIP", "zip");
  dos.AddFile("C:\\FILES\\FILES.DIR", HeaderBytes(1) + Record("NODIZ   .ZIP", ".", 1));
  const std::string complete = "Description Update Complete";
  std::string added, edge;
  uint8_t noneAttr = 0, edgeAttr = 0;
  platform::Screen().SetChangeListener([&] {
    if (added.empty() && CentredText(13, complete.size()) == complete) {
      added = RowText(12, 29, 53);
      noneAttr = AttrAt(50, 12);
      edge = RowText(14, 22, 58);
      edgeAttr = AttrAt(23, 14);
    }
  });
  ImportDizDescriptions(run, area);
  platform::Screen().SetChangeListener(nullptr);
  EXPECT_EQ(children.size(), 1u);
  EXPECT_EQ(added, ".DIZ Desc's added :  None");
  EXPECT_EQ(noneAttr, 4 * 16 + 11);
  // The label's 26 cells (27 to 52) and more, 23 to 57, are the panel's edge again.
  EXPECT_EQ(edge, std::string(37, '\xC4'));
  EXPECT_EQ(edgeAttr, 4 * 16 + 12);
  EXPECT_EQ(run.dizFoundTotal, 0);
}

TEST_F(DizBoard, ListThatCannotBeOpenedLeavesThePanelAndItsMessage) {
  platform::Screen().ClearScreen();
  ImportDizDescriptions(run, area);
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(dos.log, std::vector<std::string>{"open C:\\FILES\\FILES.DIR"});  // no header rewrite
  const std::string title = " Area #2 : Utilities ";
  EXPECT_EQ(CentredText(10, title.size()), title);
  EXPECT_EQ(AttrAt(CentredCol(title.size()), 10), 3 * 16 + 11);
  EXPECT_EQ(platform::Screen().Get(9, 9).ch, 0xDA);  // the panel's top left corner, single lines
  EXPECT_EQ(AttrAt(10, 10), 4 * 16 + 12);
  EXPECT_EQ(platform::Screen().Get(70, 13).ch, 0xD9);
  EXPECT_EQ(RowText(11, 29, 50), "YAX Files checked :  0");
  EXPECT_EQ(AttrAt(29, 11), 4 * 16 + 14);
  const std::string message = "Error reading the .DIR file list.";
  EXPECT_EQ(CentredText(12, message.size()), message);
  EXPECT_EQ(AttrAt(CentredCol(message.size()), 12), 4 * 16 + 14);
}

}  // namespace
}  // namespace describe
