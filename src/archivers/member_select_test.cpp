/*
 * Checks the choice of an entry and the path check on lists built in memory, so no archive is
 * opened.
 */
#include "archivers/member_select.h"

#include <gtest/gtest.h>

#include <vector>

namespace archivers {
namespace {

ArchiveEntry File(std::string path) { return {std::move(path), EntryType::kFile, false, 10}; }
ArchiveEntry Directory(std::string path) { return {std::move(path), EntryType::kDirectory, false, 0}; }

TEST(ChooseEntry, RootCopyWinsOverAnEarlierOneInASubdirectory) {
  std::vector<ArchiveEntry> entries = {File("SUB/FILE_ID.DIZ"), File("DOCS\\file_id.diz"),
                                       File("File_Id.Diz")};
  // The matches at 0 and 1 are passed over, the second because a backslash separates components
  // too.
  EXPECT_EQ(ChooseEntry(entries, "FILE_ID.DIZ"), 2u);
  entries.pop_back();
  EXPECT_EQ(ChooseEntry(entries, "file_id.DIZ"), 0u);  // else the first in archive order
}

TEST(ChooseEntry, FirstOfEqualNamesAndDotSlashIsTheRoot) {
  std::vector<ArchiveEntry> entries = {File("SUB/A.TXT"), File("./a.txt"), File("A.TXT")};
  // AtRoot strips the "./" at index 1, so the scan returns there and never reaches index 2.
  EXPECT_EQ(ChooseEntry(entries, "A.TXT"), 1u);
}

TEST(ChooseEntry, DirectoriesAndOtherNamesNeverStandForAMember) {
  // With its trailing slash the first directory has an empty base name; the second matches by name
  // and is skipped for its type alone.
  std::vector<ArchiveEntry> entries = {Directory("FILE_ID.DIZ/"), Directory("FILE_ID.DIZ"),
                                       File("FILE_ID.DIZ.BAK"), File("XFILE_ID.DIZ")};
  EXPECT_EQ(ChooseEntry(entries, "FILE_ID.DIZ"), std::nullopt);
  EXPECT_EQ(ChooseEntry({}, "FILE_ID.DIZ"), std::nullopt);
}

TEST(ChooseEntry, OnlyAsciiLettersFoldCase) {
  std::vector<ArchiveEntry> entries = {File("\x84.TXT")};     // CP437 a-umlaut
  // Only A to Z are folded, so bytes 84h and 8Eh stay different.
  EXPECT_EQ(ChooseEntry(entries, "\x8e.TXT"), std::nullopt);  // its capital is another byte
  EXPECT_EQ(ChooseEntry(entries, "\x84.txt"), 0u);
}

TEST(IsUnsafePath, AbsoluteDrivesAndParentComponents) {
  struct Case {
    const char* path;
    bool unsafe;
  };
  // "..FILE" and "a..b/c" hold two dots, but no whole component equals "..".
  const Case cases[] = {
      {"FILE_ID.DIZ", false},  {"SUB/FILE_ID.DIZ", false},
      {"SUB\\X", false},       {"..FILE", false},
      {"a..b/c", false},       {"/FILE_ID.DIZ", true},
      {"\\FILE_ID.DIZ", true}, {"C:FILE", true},
      {"C:\\X", true},         {"../X", true},
      {"..\\X", true},         {"SUB/../../X", true},
      {"SUB\\..", true},       {"..", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUnsafePath(c.path), c.unsafe) << c.path;
}

}  // namespace
}  // namespace archivers
