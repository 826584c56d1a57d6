#include "filelist/file_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_dos.h"
#include "platform/runtime.h"
#include "testing/board_builder.h"
#include "testing/fake_dos.h"
#include "testing/recorded_events.h"
#include "testing/temp_tree.h"

namespace filelist {
namespace {

using testing_support::HeaderBytes;
using testing_support::TempTree;

constexpr char kList[] = "C:\\FILES\\NEW.DIR";

std::string Bytes(const FileListRecord& record) {
  const auto& bytes = record.Encode();
  return std::string(bytes.begin(), bytes.end());
}

std::string Entry(std::string_view name, std::string_view description) {
  FileListRecord record;
  record.SetFileName(name);
  record.SetDescription(description);
  return Bytes(record);
}

// Writes to stderr from inside a death test, where the parent cannot see the child's fake.
void Say(const std::string& text) {
  [[maybe_unused]] auto n = write(STDERR_FILENO, text.data(), text.size());
}

class FileListTest : public ::testing::Test {
 protected:
  FileListTest() {
    run.dos = &dos;
    area.dirBase = "C:\\FILES\\NEW";
  }
  std::string& List() { return dos.files[kList]; }
  void WalkAll(const std::function<bool(FileListRecord&)>& rule) {
    platform::OpenResult opened = OpenFileList(dos, area);
    ASSERT_TRUE(opened.file);
    WalkInPlace(*opened.file, rule);
    opened.file->Close();
  }

  testing_support::FakeDos dos;
  support::RunState run;
  support::Area area;
};

TEST(FileListRecordTest, FieldsLandAtTheirOffsetsAndEverythingElseIsZero) {
  FileListRecord record;
  record.SetFileName("README  .   ");
  record.SetDescription(".");
  record.SetBlocks(0x1234);
  record.SetUploader("Sysop");
  record.SetDateText("03/15/95");
  record.SetDayNumber(3725);

  std::string expected(kRecordSizeBytes, '\0');
  expected.replace(0, 13,
                   "\x0C"
                   "README  .   ");
  expected.replace(13, 2, "\x01.");
  expected.replace(95, 2, "\x34\x12");
  expected.replace(97, 6, "\x05Sysop");
  expected.replace(134, 9,
                   "\x08"
                   "03/15/95");
  expected.replace(143, 2, "\x8D\x0E");
  EXPECT_EQ(Bytes(record), expected);

  EXPECT_EQ(record.FileName(), "README  .   ");
  EXPECT_EQ(record.Description(), ".");
  EXPECT_EQ(record.Blocks(), 0x1234);
  EXPECT_EQ(record.Uploader(), "Sysop");
  EXPECT_EQ(record.DateText(), "03/15/95");
  EXPECT_EQ(record.DayNumber(), 3725);
}

TEST(FileListRecordTest, DecodeThenEncodeGivesTheSameBytes) {
  std::array<uint8_t, kRecordSizeBytes> bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(FileListRecord::Decode(bytes).Encode(), bytes);
}

TEST(FileListRecordTest, TextsAreCutToTheirWidthAndKeepTheBytesAfterThem) {
  std::array<uint8_t, kRecordSizeBytes> bytes;
  bytes.fill(0xEE);
  FileListRecord record = FileListRecord::Decode(bytes);
  record.SetDescription("New text");
  const auto& out = record.Encode();
  EXPECT_EQ(out[13], 8);
  EXPECT_EQ(std::memcmp(out.data() + 14, "New text", 8), 0);
  for (std::size_t i = 22; i < kRecordSizeBytes; ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i;

  record.SetUploader(std::string(40, 'U'));
  EXPECT_EQ(record.Uploader(), std::string(36, 'U'));
  EXPECT_EQ(record.Encode()[134], 0xEE);  // DateText's length byte, right after Uploader
  record.SetDescription(std::string(100, 'D'));
  EXPECT_EQ(record.Description(), std::string(78, 'D'));
  EXPECT_EQ(record.Encode()[92], 0xEE);
}

TEST(FileListRecordTest, ALengthByteBeyondTheFieldReadsAsTheWholeField) {
  std::array<uint8_t, kRecordSizeBytes> bytes{};
  bytes[0] = 200;
  std::memcpy(bytes.data() + 1, "ABCDEFGH.ZIPxx", 14);
  EXPECT_EQ(FileListRecord::Decode(bytes).FileName(), "ABCDEFGH.ZIP");
}

TEST_F(FileListTest, OpenFileListNeverCreatesTheList) {
  platform::OpenResult opened = OpenFileList(dos, area);
  EXPECT_FALSE(opened.file);
  EXPECT_EQ(opened.errorCode, platform::kErrFileNotFound);
  EXPECT_FALSE(dos.files.count(kList));

  List() = HeaderBytes(0);
  opened = OpenFileList(dos, area);
  ASSERT_TRUE(opened.file);
  EXPECT_EQ(opened.file->DosPath(), kList);
}

TEST_F(FileListTest, RecordCountDropsATrailingFragment) {
  List() = HeaderBytes(0) + Entry("A       .ZIP", ".") + "xyz";
  platform::OpenResult opened = OpenFileList(dos, area);
  ASSERT_TRUE(opened.file);
  EXPECT_EQ(RecordCount(*opened.file), 2);
}

TEST_F(FileListTest, RewriteHeaderCountsTheFileRecordsOverWhateverRecordZeroHeld) {
  struct Case {
    int files;
    uint16_t expectedCount;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{65536, 65535}}) {
    SCOPED_TRACE(c.files);
    std::string records;
    for (int i = 0; i < c.files; ++i) records += Entry(std::string("F").append(std::to_string(i)), ".");
    List() = std::string(kRecordSizeBytes, '\xFF') + records;

    RewriteHeader(run, area);

    EXPECT_EQ(List().substr(0, kRecordSizeBytes), HeaderBytes(c.expectedCount));
    EXPECT_TRUE(List().substr(kRecordSizeBytes) == records);
  }
}

TEST_F(FileListTest, RewriteHeaderLeavesAListOfZeroLengthAlone) {
  List() = "";
  RewriteHeader(run, area);
  EXPECT_EQ(List(), "");
}

TEST_F(FileListTest, RewriteHeaderThatCannotOpenSaysSoWithTheOpensCode) {
  struct Case {
    bool exists;
    const char* message;
  };
  for (const Case& c : {Case{false, "Error reading C:\\FILES\\NEW.DIR - 2"},
                        Case{true, "Error reading C:\\FILES\\NEW.DIR - 5"}}) {
    SCOPED_TRACE(c.message);
    testing_support::RecordedEvents events;
    run.events = &events;
    dos.files.clear();
    if (c.exists) {
      List() = HeaderBytes(7);
      dos.readOnly.insert(kList);
    }
    RewriteHeader(run, area);

    EXPECT_EQ(events.lines, std::vector<std::string>{"failed header " + std::string(c.message)});
    EXPECT_EQ(dos.files.count(kList) ? List() : "", c.exists ? HeaderBytes(7) : "");
  }
}

TEST_F(FileListTest, WalkInPlaceRewritesExactlyTheRecordsItsRuleChanges) {
  const std::string header = HeaderBytes(4);
  // A record whose bytes after its description are not zero: they must survive the rewrite.
  std::string odd = Entry("ODD     .TXT", ".");
  for (std::size_t i = 15; i < 92; ++i) odd[i] = '\x7F';
  List() =
      header + Entry("A       .ZIP", ".") + Entry("B       .ZIP", "Kept") + odd + Entry("C       .ZIP", ". ");
  const std::string before = List();

  std::vector<std::string> seen;
  WalkAll([&](FileListRecord& record) {
    seen.push_back(record.FileName());
    if (record.Description() != ".") return false;
    record.SetDescription("Filled");
    return true;
  });

  EXPECT_EQ(seen,
            (std::vector<std::string>{"", "A       .ZIP", "B       .ZIP", "ODD     .TXT", "C       .ZIP"}));
  ASSERT_EQ(List().size(), before.size());
  std::string expected = before;
  expected.replace(1 * kRecordSizeBytes + 13, 7,
                   "\x06"
                   "Filled");
  expected.replace(3 * kRecordSizeBytes + 13, 7,
                   "\x06"
                   "Filled");
  EXPECT_TRUE(List() == expected);
}

TEST_F(FileListTest, ReadEachRecordGivesTheRecordsWalkInPlaceReads) {
  // More records than one read takes, and a last read that is not full.
  List() = HeaderBytes(600);
  for (int i = 0; i < 600; ++i)
    List() += Entry(std::string("F").append(std::to_string(i)), i % 3 ? "." : "Own");
  std::vector<std::string> walked, read;
  WalkAll([&](FileListRecord& record) {
    walked.push_back(std::string(record.Encode().begin(), record.Encode().end()));
    return false;
  });
  platform::OpenResult opened = OpenFileList(dos, area);
  ASSERT_TRUE(opened.file);
  ReadEachRecord(*opened.file, [&](const FileListRecord& record) {
    read.push_back(std::string(record.Encode().begin(), record.Encode().end()));
  });
  EXPECT_EQ(read.size(), 601u);
  EXPECT_EQ(read, walked);
}

TEST_F(FileListTest, WalkInPlaceReadsAtMostOneRecordBeyondTheCountItStartedWith) {
  List() = HeaderBytes(1) + Entry("A       .ZIP", ".");
  int reads = 0;
  WalkAll([&](FileListRecord&) {
    // Another program appends while the pass runs.
    if (reads++ == 0) List() += Entry("B       .ZIP", ".") + Entry("C       .ZIP", ".");
    return false;
  });
  EXPECT_EQ(reads, 3);
}

// The records are read many at a time; what another program does to the list while the rule
// waits on a record (an archiver at work) is met by the records after it: one rewritten in place
// is seen as it is now, and a list cut short ends the walk where it ends now.
TEST_F(FileListTest, WalkInPlaceMeetsWhatAnotherProgramDidWhileItsRuleWaited) {
  List() = HeaderBytes(4) + Entry("WAIT    .ZIP", ".") + Entry("B       .TXT", ".") +
           Entry("C       .TXT", ".") + Entry("D       .TXT", ".");
  const std::string theirs = Entry("B       .TXT", "Theirs");
  std::vector<std::string> seen;
  platform::OpenResult opened = OpenFileList(dos, area);
  ASSERT_TRUE(opened.file);
  WalkInPlace(
      *opened.file,
      [&](FileListRecord& record) {
        seen.push_back(record.FileName() + "=" + record.Description());
        if (record.FileName() == "WAIT    .ZIP") {
          List().replace(2 * kRecordSizeBytes, kRecordSizeBytes, theirs);
          List().resize(4 * kRecordSizeBytes);
        }
        if (record.Description() != ".") return false;
        record.SetDescription("Filled");
        return true;
      },
      {}, [](const FileListRecord& record) { return record.FileName() == "WAIT    .ZIP"; });
  opened.file->Close();
  EXPECT_EQ(seen, (std::vector<std::string>{"=", "WAIT    .ZIP=.", "B       .TXT=Theirs", "C       .TXT=."}));
  EXPECT_EQ(List().substr(2 * kRecordSizeBytes, kRecordSizeBytes), theirs);
  EXPECT_EQ(List().size(), 4 * kRecordSizeBytes);
}

TEST_F(FileListTest, AppendRecordWritesAfterTheLastRecord) {
  List() = HeaderBytes(2) + Entry("A       .ZIP", "a") + Entry("B       .ZIP", "b");
  const std::string before = List();
  platform::OpenResult opened = OpenFileList(dos, area);
  ASSERT_TRUE(opened.file);
  AppendRecord(*opened.file, FileListRecord());
  const FileListRecord added = [] {
    FileListRecord r;
    r.SetFileName("C       .ZIP");
    r.SetDescription(".");
    return r;
  }();
  AppendRecord(*opened.file, added);
  opened.file->Close();
  EXPECT_TRUE(List() == before + std::string(kRecordSizeBytes, '\0') + Bytes(added));

  RewriteHeader(run, area);
  EXPECT_EQ(List().substr(0, kRecordSizeBytes), HeaderBytes(4));
}

// Each bad list ends the run with a read error at the record that cannot be whole, and the list
// is exactly as it was: an exit proc of the dying process reports what it holds.
// On the host the list stays open from one append to the next; whatever is done to it between
// two appends is met as a fresh open would meet it.
TEST(ListAppenderTest, BetweenAppendsTheListIsMetAsAFreshOpenWouldMeetIt) {
  struct Case {
    const char* what;
    std::function<void(const std::string& hostList, const testing_support::TempTree& tree)> change;
    std::string listAfter;  // records after the header, as names
    const char* cause;      // of the second append's failure; empty when it went through
  };
  const auto names = [](const std::string& bytes) {
    std::string shown;
    for (const auto& entry : testing_support::ParseFileList(bytes)) shown += entry.fileName + ";";
    return shown;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&, const auto&) {}, ";ONE.ZIP;TWO.ZIP;", ""},
      {"another program appends",
       [&](const std::string& hostList, const auto&) {
         std::ofstream(hostList, std::ios::app) << Entry("UP.ZIP", "Up");
       },
       ";ONE.ZIP;UP.ZIP;TWO.ZIP;", ""},
      {"replaced by a rename",
       [&](const std::string& hostList, const auto& tree) {
         tree.File("FILES/NEW.TMP", HeaderBytes(1) + Entry("OTHER.ZIP", "Other"));
         std::filesystem::rename(tree.Path("FILES/NEW.TMP"), hostList);
       },
       ";OTHER.ZIP;TWO.ZIP;", ""},
      {"made read-only", [](const std::string& hostList, const auto&) { chmod(hostList.c_str(), 0444); },
       ";ONE.ZIP;", "permission"},
      {"moved away",
       [](const std::string& hostList, const auto& tree) {
         std::filesystem::rename(hostList, tree.Path("FILES/OLD.DIR"));
       },
       "", "not-found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempTree tree;
    const std::string hostList = tree.File("FILES/NEW.DIR", HeaderBytes(0));
    platform::MountTable mounts;
    mounts.Set('C', platform::Mount{tree.Root(), std::filesystem::canonical(tree.Root()).string()});
    platform::HostDos dos(platform::DriveMap(std::move(mounts)),
                          platform::ProgramLocation{"C:\\MORVELAN", "C:\\", "", tree.Root(), false, ""});
    support::Area area;
    area.dirBase = "C:\\FILES\\NEW";
    ListAppender appender(dos, area);
    platform::Cause cause;
    FileListRecord record;
    record.SetFileName("ONE.ZIP");
    ASSERT_TRUE(appender.Append(record, cause));
    c.change(hostList, tree);
    record.SetFileName("TWO.ZIP");
    EXPECT_EQ(appender.Append(record, cause), *c.cause == '\0');
    EXPECT_EQ(cause.reason, c.cause);
    appender.Close();
    if (c.listAfter.empty()) continue;
    const std::string after = TempTree::Read(hostList);
    EXPECT_EQ(names(after), c.listAfter);
    // The header counts what the list holds.
    EXPECT_EQ(testing_support::ParseFileList(after)[0].blocks, after.size() / kRecordSizeBytes - 1);
  }
}

TEST_F(FileListTest, AFragmentOrAnEmptyListEndsTheRunAndChangesNothing) {
  struct Case {
    const char* name;
    std::string bytes;
    bool append;  // else the in-place pass
    const char* location;
  };
  const std::string whole = HeaderBytes(1) + Entry("A       .ZIP", ".");
  const std::vector<Case> cases = {
      {"empty list, append", "", true, "offset 0"},
      {"fragment, append", whole + "frag", true, "offset 294"},
      {"fragment, pass", whole + "frag", false, "offset 294"},
      {"header fragment, pass", "frag", false, "offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List() = c.bytes;
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);  // the final screen, with the error, to stderr
          platform::PushExitProc([&] { Say(List() == c.bytes ? "unchanged\n" : "changed\n"); });
          platform::OpenResult opened = OpenFileList(dos, area);
          if (c.append)
            AppendRecord(*opened.file, FileListRecord());
          else
            WalkInPlace(*opened.file, [](FileListRecord& r) {
              r.SetDescription("Filled");
              return true;
            });
          Say("no error\n");
        },
        ::testing::ExitedWithCode(platform::kRunTimeReadError),
        std::string("^unchanged\n(.|\n)*NEW.DIR ") + c.location);
  }
}

}  // namespace
}  // namespace filelist
