#include "describe/diz_import.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/board_builder.h"
#include "testing/fake_dos.h"
#include "testing/recorded_events.h"

namespace describe {
namespace {

using testing_support::HeaderBytes;

TEST(DizTextTest, TextTreatment) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // Eight words of nine characters, their space included. Another "ABCDEFGH " would fill columns
  // 73 to 81, so the cut at 78 leaves "ABCDEF", which has no space after it and is taken off
  // again, back to 72. "ABCDE " ends exactly at 78 with a space, so nothing is taken off.
  const std::string nineWords =
      "ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ABCDEFGH ";  // 72
  // Two rows need following through the code. In "END \r" the space after END is kept and the CR
  // adds another; no kept character follows to collapse the pair, so both stay. In the
  // 255-character row each CR adds a space without collapsing, so the text is full before WORD
  // arrives; the 78 spaces left by the cut are then removed as leading ones.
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

// The fake, counting the directory searches for each path.
class SearchCountingDos : public testing_support::FakeDos {
 public:
  std::vector<platform::DirEntry> FindEntries(std::string_view dosPattern, uint8_t attrMask) override {
    ++searches[Upper(dosPattern)];
    return FakeDos::FindEntries(dosPattern, attrMask);
  }
  std::map<std::string, int> searches;
};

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
    run.events = &events;
    run.programDir = "C:\\BBS\\";
    area.dirBase = "C:\\FILES\\FILES";
    area.areaDir = "c:\\files";
    area.title = "Utilities";
    area.number = 2;
    run.runChild = [this](std::string_view, std::string_view commandLine, std::string_view) {
      // [switch] archive directory member: the archive is the third word from the end.
      std::vector<std::string> words;
      std::istringstream split{std::string(commandLine)};
      for (std::string word; split >> word;) words.push_back(word);
      EXPECT_GE(words.size(), 3u);
      if (words.size() < 3) return support::ChildRunResult{};
      children.push_back(words[words.size() - 3]);
      EXPECT_FALSE(dos.files.count("C:\\BBS\\FILE_ID.DIZ")) << "the working file was not deleted first";
      auto it = dizOf.find(children.back());
      if (it != dizOf.end()) dos.AddFile("C:\\BBS\\FILE_ID.DIZ", it->second);
      if (onChild) onChild();
      return childResult;
    };
  }

  SearchCountingDos dos;
  testing_support::RecordedEvents events;
  support::RunState run;
  support::Area area;
  std::map<std::string, std::string> dizOf;  // archive path as passed -> FILE_ID.DIZ bytes
  std::vector<std::string> children;         // archive of each archiver run
  std::function<void()> onChild;
  support::ChildRunResult childResult;  // what each archiver run gives
};

TEST_F(DizBoard, DescriptionFromAnArchive) {
  dos.AddFile("C:\\FILES\\TOOL.ZIP", "zip");
  dizOf["C:\\FILES\\TOOL.ZIP"] = "A FINE TOOL\r\n";
  EXPECT_EQ(DizDescription(run, "C:\\FILES\\TOOL.ZIP").text, "A FINE TOOL ");
  EXPECT_EQ(children, std::vector<std::string>{"C:\\FILES\\TOOL.ZIP"});
  EXPECT_FALSE(dos.files.count("C:\\BBS\\FILE_ID.DIZ"));
}

// A copy left in the program's directory goes before any archive is looked for; a name of no
// archive kind is looked for in nothing, and the copy waits for the next lookup that extracts.
TEST_F(DizBoard, NoArchiverRunWithoutAnArchiveOfTheSixKinds) {
  dos.AddFile("C:\\FILES\\README.TXT", "text");
  dos.AddFile("C:\\FILES\\LOWER.zip", "zip");
  const struct {
    const char* path;
    bool staleDeleted;
  } cases[] = {
      {"C:\\FILES\\README.TXT", false},
      {"C:\\FILES\\LOWER.zip", false},
      {"", false},
      {"C:\\FILES\\GONE.ZIP", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    dos.AddFile("C:\\BBS\\FILE_ID.DIZ", "STALE COPY \r\n");
    EXPECT_EQ(DizDescription(run, c.path).text, ".");
    EXPECT_EQ(dos.files.count("C:\\BBS\\FILE_ID.DIZ") == 0, c.staleDeleted);
  }
  EXPECT_TRUE(children.empty());
}

TEST_F(DizBoard, ACopyLeftByAnotherRunIsNotTaken) {
  dos.AddFile("C:\\FILES\\NODIZ.ZIP", "zip");
  dos.AddFile("C:\\BBS\\FILE_ID.DIZ", "STALE COPY \r\n");
  EXPECT_EQ(DizDescription(run, "C:\\FILES\\NODIZ.ZIP").text, ".");
  EXPECT_EQ(children.size(), 1u);
}

// What the lookup said, and what was found after it: a member that appeared is taken whatever
// the exit status, and one that did not is told by the front end's reason, or else as missing.
TEST_F(DizBoard, EachLookupSaysWhyItGaveNothing) {
  using support::ArchiveOutcome;
  using support::ArchiveReason;
  struct Case {
    std::string name;
    bool withDiz;
    support::ChildRunResult child;
    std::string text;
    ArchiveOutcome outcome;
  };
  const Case cases[] = {
      {"A.ZIP", true, {}, "A FINE TOOL ", {}},
      {"B.ZIP", true, {0, 2, false}, "A FINE TOOL ", {}},  // a sysop's archiver that complains
      {"C.ZIP", false, {}, ".", {ArchiveReason::kNoMember, "", ""}},
      {"D.ZIP", false, {0, 2, false}, ".", {ArchiveReason::kArchiverFailed, "exit-2", ""}},
      {"E.ZIP", false, {0, 2, true}, ".", {ArchiveReason::kDamaged, "", ""}},
      {"F.ZIP", false, {0, 10, true}, ".", {ArchiveReason::kDecoderFailed, "out-of-memory", ""}},
      {"G.ZIP", false, {11, -1, false}, ".", {ArchiveReason::kNotAProgram, "", "PKUNZIP.EXE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "C:\\FILES\\" + c.name;
    dos.AddFile(path, "zip");
    if (c.withDiz) dizOf[path] = "A FINE TOOL\r\n";
    childResult = c.child;
    const DizResult result = DizDescription(run, path);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_FALSE(dos.files.count("C:\\BBS\\FILE_ID.DIZ"));
  }
}

// A 147-byte record as the board stores it, built by hand so the check does not lean on the
// codec: bytes after each text are filled with 0xEE to show they are kept.
std::string Record(std::string_view fileName, std::string_view description, uint8_t tag) {
  std::string bytes(147, '\xEE');
  // Each text follows its length byte: the name fills bytes 1 to 12, the description's length is
  // at 13 and its text starts at 14. Replacing as many bytes as are put in keeps the record at
  // 147.
  bytes[0] = static_cast<char>(fileName.size());
  bytes.replace(1, fileName.size(), fileName);
  bytes[13] = static_cast<char>(description.size());
  bytes.replace(14, description.size(), description);
  bytes[146] = static_cast<char>(tag);
  return bytes;
}

TEST_F(DizBoard, PassFillsOnlyPlaceholdersFromAFileIdDiz) {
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

  onChild = [&] { EXPECT_EQ(events.lines.back(), "looking up " + children.back()); };
  ImportDizDescriptions(run, area);

  EXPECT_EQ(children, (std::vector<std::string>{"C:\\FILES\\TOOL.ZIP", "C:\\FILES\\EMPTY.ZIP",
                                                "C:\\FILES\\NODIZ.ZIP", "C:\\FILES\\GAME.ARJ"}));
  // The header's empty description is looked up too, under its name of 12 NULs, and finds no
  // archive.
  const auto looked = [](const std::string& name, const std::string& outcome) {
    return "looking up C:\\FILES\\" + name + "|looked up C:\\FILES\\" + name + " " + outcome + "|";
  };
  EXPECT_EQ(
      events.lines,
      testing_support::Lines(
          "pass FILE_ID.DIZ|checked|" + looked(std::string(12, '\0'), "no-diz") + "checked|" +
          looked("TOOL.ZIP", "extracted") + "described FILE_ID.DIZ TOOL.ZIP A FINE TOOL |checked|" +
          looked("EMPTY.ZIP", "empty-diz") + "not described C:\\FILES\\EMPTY.ZIP empty-diz|checked|checked|" +
          looked("GONE.ZIP", "no-file") + "not described C:\\FILES\\GONE.ZIP no-file|checked|" +
          looked("LOWER.zip", "no-diz") + "checked|" + looked("NODIZ.ZIP", "no-diz") +
          "not described C:\\FILES\\NODIZ.ZIP no-diz|checked|" + looked("GAME.ARJ", "extracted") +
          "described FILE_ID.DIZ GAME.ARJ SPACE GAME |pass ended FILE_ID.DIZ"));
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
}

// Room for one archive ahead at a time: the record after the current one finds the pool full at
// every turn but is read and looked for once ahead of its turn, whenever it is handed over.
TEST_F(DizBoard, RunAheadLooksForEachArchiveOnceWhateverTheWait) {
  std::string list = HeaderBytes(3);
  for (const char* name : {"A", "B", "C"}) {
    dos.AddFile(std::string("C:\\FILES\\") + name + ".ZIP", "zip");
    list += Record(std::string(name) + "       .ZIP", ".", 1);
  }
  dos.AddFile("C:\\FILES\\FILES.DIR", list);
  int inFlight = 0;
  std::vector<std::string> ahead;
  run.runChildAhead = [&](std::string_view, std::string_view commandLine) {
    if (inFlight > 0) return support::RunState::Ahead::kFull;
    ++inFlight;
    ahead.emplace_back(commandLine);
    return support::RunState::Ahead::kBegun;
  };
  onChild = [&] { inFlight = 0; };
  ImportDizDescriptions(run, area);

  EXPECT_EQ(ahead, (std::vector<std::string>{" C:\\FILES\\A.ZIP C:\\BBS\\ FILE_ID.DIZ",
                                             " C:\\FILES\\B.ZIP C:\\BBS\\ FILE_ID.DIZ",
                                             " C:\\FILES\\C.ZIP C:\\BBS\\ FILE_ID.DIZ"}));
  for (const char* path : {"C:\\FILES\\A.ZIP", "C:\\FILES\\B.ZIP", "C:\\FILES\\C.ZIP"})
    EXPECT_EQ(dos.searches[path], 2) << path << ": once ahead, once in its turn";
  EXPECT_EQ(children.size(), 3u);
}

TEST_F(DizBoard, NothingAddedWhenNoArchiveHoldsAFileIdDiz) {
  dos.AddFile("C:\\FILES\\NODIZ.ZIP", "zip");
  dos.AddFile("C:\\FILES\\FILES.DIR", HeaderBytes(1) + Record("NODIZ   .ZIP", ".", 1));
  ImportDizDescriptions(run, area);
  EXPECT_EQ(children.size(), 1u);
  EXPECT_EQ(events.Starting("described"), std::vector<std::string>{});
  EXPECT_EQ(events.lines.back(), "pass ended FILE_ID.DIZ");
}

TEST_F(DizBoard, ACopyLeftByAnythingElseIsGoneAfterAPassThatExtractedNothing) {
  dos.AddFile("C:\\FILES\\README.TXT", "text");
  dos.AddFile("C:\\FILES\\FILES.DIR", HeaderBytes(1) + Record("README  .TXT", ".", 1));
  dos.AddFile("C:\\BBS\\FILE_ID.DIZ", "STALE COPY \r\n");
  ImportDizDescriptions(run, area);
  EXPECT_TRUE(children.empty());
  EXPECT_FALSE(dos.files.count("C:\\BBS\\FILE_ID.DIZ"));
}

// No list is added to the fake, so the open fails. The early return also skips the end-of-pass
// event, leaving the failure as the last thing told.
TEST_F(DizBoard, ListThatCannotBeOpenedEndsThePass) {
  ImportDizDescriptions(run, area);
  EXPECT_TRUE(children.empty());
  EXPECT_EQ(dos.log, std::vector<std::string>{"open C:\\FILES\\FILES.DIR"});  // no header rewrite
  EXPECT_EQ(events.lines,
            (std::vector<std::string>{"pass FILE_ID.DIZ", "failed list Error reading the .DIR file list."}));
}

}  // namespace
}  // namespace describe
