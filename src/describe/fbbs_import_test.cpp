#include "describe/fbbs_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/text.h"
#include "testing/board_builder.h"
#include "testing/fake_dos.h"
#include "testing/recorded_events.h"

namespace describe {
namespace {

using testing_support::HeaderBytes;

constexpr char kAreaDir[] = "C:\\FILES\\NEW\\";
constexpr char kListing[] = "C:\\FILES\\NEW\\FILES.BBS";
constexpr char kDirFile[] = "C:\\FILES\\NEW\\NEW.DIR";

// A listing line: the name in columns 1 to 12, a space in column 13, the description after.
std::string Line(std::string_view name, std::string_view description) {
  std::string line(name);
  line.resize(12, ' ');
  return line + ' ' + std::string(description);
}

std::string Lookup(std::string_view listing, std::string_view fileName) {
  return LookupFbbsDescription(ParseFbbsLines(listing), fileName);
}

TEST(FbbsLookupTest, ListingLinesAgainstTheDescriptionsTheyGive) {
  const std::string col92(78, 'x');  // columns 15 to 92 when column 14 is a space
  struct Case {
    const char* what;
    std::string listing;
    std::string fileName;  // as the list stores it
    std::string description;
  };
  const Case cases[] = {
      {"left-aligned name", Line("FOO.ZIP", "A fine file") + "\r\n", "FOO     .ZIP", "A fine file"},
      {"8.3 form on the line", Line("FOO     .ZIP", "Padded") + "\r\n", "FOO     .ZIP", "Padded"},
      {"spaces inside the name", Line("F O O . ZIP", "Spaced") + "\r\n", "FOO     .ZIP", "Spaced"},
      {"lower case on the line", Line("foo.zip", "Lower") + "\r\n", "FOO     .ZIP", "Lower"},
      {"lower case in the record", Line("FOO.ZIP", "Upper") + "\r\n", "foo     .zip", "Upper"},
      // Only a..z have an upper-case form: 0x94 is not the same letter as 0x99.
      {"no upper case beyond z", Line("\x94.ZIP", "Umlaut") + "\r\n", "\x99       .ZIP", "."},
      {"name without extension", Line("README", "Read me first") + "\r\n", "README  .   ", "Read me first"},
      {"extension missing on the line", Line("FOO", "Bare") + "\r\n", "FOO     .ZIP", "."},
      {"column 13 holds anything", "FOO.ZIP     XDesc\r\n", "FOO     .ZIP", "Desc"},
      {"exactly 14 characters", Line("FOO.ZIP", "X") + "\r\n", "FOO     .ZIP", "."},
      {"15 characters", Line("FOO.ZIP", "XY") + "\r\n", "FOO     .ZIP", "XY"},
      {"full stop in column 14", Line("FOO.ZIP", ".hidden") + "\r\n", "FOO     .ZIP", "."},
      {"full stop line skipped for the next",
       Line("FOO.ZIP", ".hidden") + "\r\n" + Line("FOO.ZIP", "Second") + "\r\n", "FOO     .ZIP", "Second"},
      {"leading space", std::string(" ") + Line("FOO.ZIP", "Shifted") + "\r\n", "FOO     .ZIP", "."},
      {"leading spaces of the description", Line("FOO.ZIP", "   Indented") + "\r\n", "FOO     .ZIP",
       "Indented"},
      {"only spaces after column 13", Line("FOO.ZIP", "     ") + "\r\n", "FOO     .ZIP", "."},
      // That blank line is still the first match, so a later line for the file is not used.
      {"blank first match decides", Line("FOO.ZIP", "     ") + "\r\n" + Line("FOO.ZIP", "Later") + "\r\n",
       "FOO     .ZIP", "."},
      {"two lines for one file", Line("FOO.ZIP", "First") + "\r\n" + Line("FOO.ZIP", "Second"),
       "FOO     .ZIP", "First"},
      {"92 characters, space in column 14", Line("FOO.ZIP", " " + col92) + "\r\n", "FOO     .ZIP", col92},
      {"92 characters, no space in column 14", Line("FOO.ZIP", "y" + col92) + "\r\n", "FOO     .ZIP",
       "y" + col92},
      {"rest of a long line skipped", Line("FOO.ZIP", "y" + col92 + "TAIL") + "\r\n" + Line("BAR.ZIP", "Bar"),
       "BAR     .ZIP", "Bar"},
      {"nothing after Ctrl-Z", Line("FOO.ZIP", "Foo") + "\r\n\x1A" + Line("BAR.ZIP", "Bar"), "BAR     .ZIP",
       "."},
      {"Ctrl-Z ends the line too", Line("FOO.ZIP", "Fo\x1Ao"), "FOO     .ZIP", "Fo"},
      {"CR alone ends a line", Line("FOO.ZIP", "Foo") + "\r" + Line("BAR.ZIP", "Bar"), "BAR     .ZIP", "Bar"},
      {"LF alone ends a line", Line("FOO.ZIP", "Foo") + "\n" + Line("BAR.ZIP", "Bar") + "\n", "FOO     .ZIP",
       "Foo"},
      {"rest of a long LF-ended line skipped",
       Line("FOO.ZIP", "y" + col92 + "TAIL") + "\n" + Line("BAR.ZIP", "Bar"), "BAR     .ZIP", "Bar"},
      {"empty file name", Line("FOO.ZIP", "Foo"), "", "."},
      {"file name of spaces", Line("FOO.ZIP", "Foo"), "        .   ", "."},
      {"no such file", Line("FOO.ZIP", "Foo"), "BAR     .ZIP", "."},
      {"empty listing", "", "FOO     .ZIP", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(Lookup(c.listing, c.fileName), c.description) << c.what;
}

TEST(FbbsLookupTest, AnyLineEndGivesTheSameDescriptions) {
  const std::string foo = Line("FOO.ZIP", "Foo text"), bar = Line("BAR.ZIP", "Bar text"),
                    baz = Line("BAZ.ZIP", "Baz text");
  for (const std::string& listing : {
           foo + "\r\n" + bar + "\r\n" + baz + "\r\n",  // DOS
           foo + "\n" + bar + "\n" + baz + "\n",        // Unix
           foo + "\r" + bar + "\r" + baz,               // CR alone, none after the last
           foo + "\n" + bar + "\r\n" + baz + "\r",      // mixed
       }) {
    const FbbsLines table = ParseFbbsLines(listing);
    EXPECT_EQ(table.firstLineOfKey.size(), 3u) << listing;
    EXPECT_EQ(LookupFbbsDescription(table, "FOO     .ZIP"), "Foo text") << listing;
    EXPECT_EQ(LookupFbbsDescription(table, "BAR     .ZIP"), "Bar text") << listing;
    EXPECT_EQ(LookupFbbsDescription(table, "BAZ     .ZIP"), "Baz text") << listing;
  }
}

using Held = std::map<std::string, std::string>;
Held HeldLines(const FbbsLines& table) { return {table.firstLineOfKey.begin(), table.firstLineOfKey.end()}; }

TEST(FbbsLookupTest, LoadHoldsTheFirstUsableLineOfEachWantedName) {
  const std::string listing = Line("B.ZIP", "b") + "x\r\n" + Line("A.ZIP", "X") + "\r\n" + " " +
                              Line("C.ZIP", "cc") + "\r\n" + Line("A.ZIP", "aa") + "\r\n" +
                              Line("B.ZIP", "later") + "\r\n" + Line("D.ZIP", "dd") + "\r\n";
  const FbbsLines table = ParseFbbsLines(listing);
  EXPECT_TRUE(table.read);
  EXPECT_EQ(
      HeldLines(table),
      (Held{{"A.ZIP", Line("A.ZIP", "aa")}, {"B.ZIP", Line("B.ZIP", "bx")}, {"D.ZIP", Line("D.ZIP", "dd")}}));
  // A pass holds only the lines of the names its list can fill.
  const FbbsKeys wanted = {"B.ZIP", "C.ZIP", "E.ZIP"};
  EXPECT_EQ(HeldLines(ParseFbbsLines(listing, &wanted)), (Held{{"B.ZIP", Line("B.ZIP", "bx")}}));
}

// A UTF-8 listing's name matches the record of a file named so on the host, whose DOS name is the
// host's bytes, and the record of the name in code page 437, as the board would write it.
TEST(FbbsLookupTest, Utf8NameMatchesTheHostsSpellingAndTheBoards) {
  const std::string listing =
      "caf\xC3\xA9.zip     Caf\xC3\xA9 au lait\r\nna\xC3\xAFve.txt    Na\xC3\xAFve\r\n";
  EXPECT_EQ(Lookup(listing, "CAF\xC3\xA9   .ZIP"), "Caf\x82 au lait");
  EXPECT_EQ(Lookup(listing, "CAF\x82    .ZIP"), "Caf\x82 au lait");
  EXPECT_EQ(Lookup(listing, "NA\xC3\xAFVE  .TXT"), "Na\x8Bve");
  EXPECT_EQ(Lookup(listing, "NA\x8BVE   .TXT"), "Na\x8Bve");
  const FbbsKeys wanted = {"CAF\xC3\xA9.ZIP"};
  EXPECT_EQ(HeldLines(ParseFbbsLines(listing, &wanted)).size(), 1u);
}

TEST(FbbsLookupTest, EveryUsableLineCountsHoweverLongTheListing) {
  std::string listing;
  for (int i = 1; i <= 3000; ++i) {
    const std::string number = std::to_string(i);
    listing += Line("F" + number + ".ZIP", "File " + number) + "\r\n";
  }
  const FbbsLines table = ParseFbbsLines(listing);
  EXPECT_EQ(table.firstLineOfKey.size(), 3000u);
  EXPECT_EQ(LookupFbbsDescription(table, "F1501   .ZIP"), "File 1501");
  EXPECT_EQ(LookupFbbsDescription(table, "F3000   .ZIP"), "File 3000");
}

TEST(FbbsLookupTest, ListingThatCannotBeReadGivesAnEmptyUnreadTable) {
  testing_support::FakeDos dos;
  const FbbsLines table = LoadFbbsLines(dos, kListing);
  EXPECT_FALSE(table.read);
  EXPECT_TRUE(table.firstLineOfKey.empty());
  dos.AddFile(kListing, Line("FOO.ZIP", "Foo"));
  EXPECT_EQ(LookupFbbsDescription(LoadFbbsLines(dos, kListing), "FOO     .ZIP"), "Foo");
}

// ---- the pass ----

// A record with a distinct byte in every place, so a test sees any byte that moves.
std::string Record(std::string_view fileName, std::string_view description, uint8_t seed) {
  std::string bytes(147, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i);
  bytes[0] = static_cast<char>(fileName.size());
  bytes.replace(1, fileName.size(), fileName);
  bytes[13] = static_cast<char>(description.size());
  bytes.replace(14, description.size(), description);
  return bytes;
}

// What a record becomes when only its Description is replaced.
std::string WithDescription(std::string bytes, std::string_view description) {
  bytes[13] = static_cast<char>(description.size());
  bytes.replace(14, description.size(), description);
  return bytes;
}

// Can refuse to read a file.
class PassDos : public testing_support::FakeDos {
 public:
  std::set<std::string> unreadable;

  std::optional<std::string> ReadFileBytes(std::string_view dosPath) override {
    if (unreadable.count(Upper(dosPath))) {
      log.push_back("read " + Upper(dosPath));
      return std::nullopt;
    }
    return FakeDos::ReadFileBytes(dosPath);
  }
};

class FbbsPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run.dos = &dos;
    run.events = &events;
    area.dirBase = "C:\\FILES\\NEW\\NEW";
    area.areaDir = kAreaDir;
    area.title = "New uploads";
    area.number = 3;
  }
  std::string& List() { return dos.files.at(kDirFile); }

  PassDos dos;
  testing_support::RecordedEvents events;
  support::RunState run;
  support::Area area;
};

TEST_F(FbbsPassTest, FillsOnlyThePlaceholdersAndKeepsEveryOtherByte) {
  const std::string header = Record("", "", 0x40);  // old junk that RewriteHeader replaces
  const std::string foo = Record("FOO     .ZIP", ".", 0x10);
  const std::string bar = Record("BAR     .ZIP", ". ", 0x20);
  const std::string baz = Record("BAZ     .ZIP", "Own words", 0x30);
  const std::string qux = Record("QUX     .ZIP", "", 0x50);
  const std::string none = Record("NONE    .ZIP", ".", 0x60);
  const std::string longOne = Record("LONG    .ZIP", ".", 0x70);
  dos.AddFile(kDirFile, header + foo + bar + baz + qux + none + longOne);
  const std::string longText(79, 'L');
  dos.AddFile(kListing, Line("foo.zip", "Foo text") + "\r\n" + Line("BAR.ZIP", "Bar text") + "\r\n" +
                            Line("BAZ.ZIP", "Baz text") + "\r\n" + Line("QUX.ZIP", "Qux text") + "\r\n" +
                            Line("LONG.ZIP", longText) + "\r\n");

  ImportFbbsDescriptions(run, area);

  EXPECT_EQ(List(), HeaderBytes(6) + WithDescription(foo, "Foo text") + bar + baz + qux + none +
                        WithDescription(longOne, longText.substr(0, 78)));
  EXPECT_TRUE(dos.files.count(kListing)) << "KillFbbs is not set";
}

TEST_F(FbbsPassTest, TellsEachRecordReadEachDescriptionAndTheListingsEnd) {
  std::string list = HeaderBytes(0);
  for (char digit = '0'; digit <= '3'; ++digit)
    list += Record(std::string("F") + digit + "      .ZIP", ".", 0);
  dos.AddFile(kDirFile, list);
  dos.AddFile(kListing, Line("F1.ZIP", "one") + "\r\n" + Line("F3.ZIP", "three") + "\r\n");
  run.config.killFbbs = true;

  ImportFbbsDescriptions(run, area);

  EXPECT_FALSE(dos.files.count(kListing));
  // The header counts as a record read.
  EXPECT_EQ(events.lines,
            (std::vector<std::string>{"pass FILES.BBS", "checked", "checked", "checked",
                                      "described FILES.BBS F1.ZIP one", "checked", "checked",
                                      "described FILES.BBS F3.ZIP three", "deleted C:\\FILES\\NEW\\FILES.BBS",
                                      "pass ended FILES.BBS"}));
}

TEST_F(FbbsPassTest, NothingAddedAndTheListingStillGoes) {
  dos.AddFile(kDirFile, HeaderBytes(1) + Record("FOO     .ZIP", ".", 0));
  dos.AddFile(kListing, Line("OTHER.ZIP", "Other"));
  run.config.killFbbs = true;

  ImportFbbsDescriptions(run, area);

  EXPECT_FALSE(dos.files.count(kListing));
  EXPECT_EQ(events.Starting("described"), std::vector<std::string>{});
  EXPECT_EQ(events.lines.back(), "pass ended FILES.BBS");
  EXPECT_EQ(events.Starting("deleted"), std::vector<std::string>{"deleted C:\\FILES\\NEW\\FILES.BBS"});
}

TEST_F(FbbsPassTest, ListingThatCannotBeReadIsNotDeleted) {
  const std::string list = HeaderBytes(1) + Record("FOO     .ZIP", ".", 0);
  dos.AddFile(kDirFile, list);
  dos.AddFile(kListing, Line("FOO.ZIP", "Foo"));
  dos.unreadable.insert(kListing);
  run.config.killFbbs = true;

  ImportFbbsDescriptions(run, area);

  EXPECT_TRUE(dos.files.count(kListing));
  EXPECT_EQ(List(), list);
  EXPECT_EQ(events.Starting("deleted"), std::vector<std::string>{});
  EXPECT_EQ(events.lines.back(), "pass ended FILES.BBS") << "the pass ends as any other";
}

TEST_F(FbbsPassTest, NoListingMeansNothingAtAll) {
  dos.AddFile(kDirFile, HeaderBytes(0) + Record("FOO     .ZIP", ".", 0));
  const std::string before = List();
  run.config.killFbbs = true;

  ImportFbbsDescriptions(run, area);

  EXPECT_EQ(List(), before);
  for (const auto& entry : dos.log) EXPECT_EQ(entry.rfind("open", 0), std::string::npos) << entry;
  EXPECT_EQ(events.lines, std::vector<std::string>{});
}

TEST_F(FbbsPassTest, ListThatCannotBeOpenedEndsThePassAndKeepsTheListing) {
  dos.AddFile(kListing, Line("FOO.ZIP", "Foo"));
  run.config.killFbbs = true;

  ImportFbbsDescriptions(run, area);

  EXPECT_EQ(events.lines,
            (std::vector<std::string>{"pass FILES.BBS", "failed list Error reading the .DIR file list."}));
  EXPECT_TRUE(dos.files.count(kListing));
  EXPECT_FALSE(dos.files.count(kDirFile)) << "the list is never created";
  for (const auto& entry : dos.log) EXPECT_NE(entry, std::string("read ") + kListing);
}

TEST(DeleteIfExistsTest, DeletesWhatIsThereAndIgnoresTheRest) {
  testing_support::FakeDos dos;
  dos.AddFile("C:\\WORK\\FILE_ID.DIZ", "x");
  DeleteIfExists(dos, "C:\\WORK\\FILE_ID.DIZ");
  EXPECT_FALSE(dos.files.count("C:\\WORK\\FILE_ID.DIZ"));
  const auto logged = dos.log.size();
  DeleteIfExists(dos, "C:\\WORK\\FILE_ID.DIZ");
  EXPECT_EQ(dos.log.size(), logged) << "nothing to delete, no delete tried";
}

// A listing far larger than memory should hold, made up as it is read: 16 MiB of carriage
// returns (each an empty line), then lines for other files and the one the list needs. The pass
// reads it in pieces, never whole, and holds only the line it can use.
class HugeListingDos : public PassDos {
 public:
  static constexpr int64_t kReturns = int64_t{16} << 20;
  const std::string tail = Line("OTHER.ZIP", "Not wanted") + "\r\n" + Line("FOO.ZIP", "Found at the end") +
                           "\r\n" + Line("FOO.ZIP", "Second, not used") + "\r\n";
  std::size_t largestRead = 0;
  int opens = 0;

  std::optional<std::string> ReadFileBytes(std::string_view dosPath) override {
    if (Upper(dosPath) == kListing) ADD_FAILURE() << "the listing was read whole";
    return PassDos::ReadFileBytes(dosPath);
  }
  std::unique_ptr<platform::ReadOnlyFile> OpenReadOnly(std::string_view dosPath) override {
    if (Upper(dosPath) != kListing) return PassDos::OpenReadOnly(dosPath);
    ++opens;
    return std::make_unique<Generated>(*this);
  }

 private:
  class Generated : public platform::ReadOnlyFile {
   public:
    explicit Generated(HugeListingDos& dos) : dos_(dos) {}
    std::size_t ReadAt(int64_t offset, std::span<char> data) override {
      dos_.largestRead = std::max(dos_.largestRead, data.size());
      std::size_t done = 0;
      if (offset < kReturns) {
        done =
            static_cast<std::size_t>(std::min<int64_t>(kReturns - offset, static_cast<int64_t>(data.size())));
        std::fill_n(data.begin(), done, '\r');
      }
      const auto at =
          static_cast<std::size_t>(std::max<int64_t>(offset + static_cast<int64_t>(done) - kReturns, 0));
      if (at < dos_.tail.size()) done += dos_.tail.copy(data.data() + done, data.size() - done, at);
      return done;
    }

   private:
    HugeListingDos& dos_;
  };
};

TEST(FbbsHugeListingTest, ReadInPiecesHoldingOnlyTheLinesTheListCanUse) {
  HugeListingDos dos;
  testing_support::RecordedEvents events;
  support::RunState run;
  support::Area area;
  run.dos = &dos;
  run.events = &events;
  area.dirBase = "C:\\FILES\\NEW\\NEW";
  area.areaDir = kAreaDir;
  area.title = "New uploads";
  const std::string foo = Record("FOO     .ZIP", ".", 0x10);
  dos.AddFile(kDirFile, HeaderBytes(1) + foo);
  dos.AddFile(kListing, "");

  ImportFbbsDescriptions(run, area);

  EXPECT_EQ(dos.files.at(kDirFile), HeaderBytes(1) + WithDescription(foo, "Found at the end"));
  EXPECT_EQ(dos.opens, 1);
  EXPECT_LE(dos.largestRead, std::size_t{1} << 16);
  const FbbsKeys wanted = {"FOO.ZIP"};
  const FbbsLines table = LoadFbbsLines(dos, kListing, &wanted);
  EXPECT_EQ(HeldLines(table), (Held{{"FOO.ZIP", Line("FOO.ZIP", "Found at the end")}}));
}

// A listing written in UTF-8 by a Linux editor, and the same descriptions written the DOS way.
struct Utf8Case {
  const char* what;
  std::string utf8;   // the line's description, UTF-8
  std::string board;  // the record's Description, code page 437
};
std::vector<Utf8Case> Utf8Cases() {
  const std::string x77(77, 'x'), x76(76, 'x');
  return {
      {"accents and a dash",
       "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
       "e \xE2\x80\x94 the sequel",
       "Caf\x82 cr\x8Ame br\x96l\x82"
       "e - the sequel"},
      {"box drawing", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97 Box \xE2\x96\x91",
       "\xC9\xCD\xCD\xBB Box \xB0"},
      {"no code page 437 form",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA \xE2\x80\x9Cquoted\xE2\x80\x9D\xE2\x80\xA6 \xE4\xB8\xAD \xC3\x9F \xC2\xA3",
       "L\xA2"
       "dz \"quoted\"... ? \xE1 \x9C"},
      {"cut at 78 in a character", x77 + "\xC3\xA9\xC3\xA9 more", x77 + "\x82"},
      {"cut at 78 in a nearest form", x76 + "\xE2\x80\xA6", x76 + ".."},
      // The line's cut at 92 counts characters: 79 from column 14, each of two bytes.
      {"92 characters of two bytes",
       std::string(" ") +
           [] {
             std::string e;
             for (int i = 0; i < 100; ++i) e += "\xC3\xA9";
             return e;
           }(),
       std::string(78, '\x82')},
  };
}

std::string FooName(std::size_t i) { return "FOO" + std::to_string(i) + ".ZIP"; }

TEST_F(FbbsPassTest, Utf8ListingReachesTheRecordsInCodePage437) {
  const std::vector<Utf8Case> cases = Utf8Cases();
  auto listWith = [&] {
    std::string list = HeaderBytes(0);
    for (std::size_t i = 0; i < cases.size(); ++i)
      list += Record(support::PadFileName(FooName(i)), ".", 0x20);
    return list;
  };
  auto listingOf = [&](auto descriptionOf) {
    std::string listing;
    for (std::size_t i = 0; i < cases.size(); ++i)
      listing += Line(FooName(i), descriptionOf(cases[i])) + "\r\n";
    return listing;
  };
  auto filledRecords = [&](auto descriptionOf) {
    std::string list = HeaderBytes(static_cast<uint16_t>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
      list += WithDescription(Record(support::PadFileName(FooName(i)), ".", 0x20), descriptionOf(cases[i]));
    return list;
  };
  struct Listing {
    const char* what;
    std::string bytes;
    std::string records;
  };
  const Listing listings[] = {
      {"UTF-8", listingOf([](const Utf8Case& c) { return c.utf8; }),
       filledRecords([](const Utf8Case& c) { return c.board; })},
      {"UTF-8 after a byte-order mark", "\xEF\xBB\xBF" + listingOf([](const Utf8Case& c) { return c.utf8; }),
       filledRecords([](const Utf8Case& c) { return c.board; })},
      // Written the DOS way: byte for byte, as ever.
      {"code page 437", listingOf([](const Utf8Case& c) { return c.board; }),
       filledRecords([](const Utf8Case& c) { return c.board; })},
      // One byte that is not UTF-8 anywhere: every line byte for byte, cut in bytes.
      {"UTF-8 with one byte of code page 437",
       listingOf([](const Utf8Case& c) { return c.utf8; }) + Line("OTHER.ZIP", "Caf\x82") + "\r\n",
       filledRecords([](const Utf8Case& c) {
         const std::string cut = c.utf8.substr(0, 79);  // columns 14 to 92
         return cut.substr(cut.find_first_not_of(' ')).substr(0, 78);
       })},
  };
  for (const Listing& listing : listings) {
    dos.files.clear();
    dos.AddFile(kDirFile, listWith());
    dos.AddFile(kListing, listing.bytes);
    ImportFbbsDescriptions(run, area);
    EXPECT_EQ(List(), listing.records) << listing.what;
  }
}

}  // namespace
}  // namespace describe
