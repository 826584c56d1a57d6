/*
 * Pins down which names a MORVELAN.EXT text excludes. Each check stores the list in the fake DOS
 * and asks IsExcluded at once, which reads the file anew on each call. Names are given as the scan
 * passes them, upper-cased and with a full stop even when they have no extension.
 */
#include "lostfiles/exclusion_list.h"

#include <gtest/gtest.h>

#include "testing/fake_dos.h"

namespace lostfiles {
namespace {

class ExclusionListTest : public ::testing::Test {
 protected:
  ExclusionListTest() {
    run.dos = &dos;
    run.programDir = "C:\\UTIL\\";
  }
  bool Excludes(const std::string& listBytes, std::string_view name) {
    dos.AddFile("C:\\UTIL\\MORVELAN.EXT", listBytes);
    return IsExcluded(run, name);
  }

  testing_support::FakeDos dos;
  support::RunState run;
};

TEST_F(ExclusionListTest, RulesAgainstNames) {
  struct Case {
    const char* list;
    const char* name;
    bool excluded;
  };
  // A line starting with a star is compared from its first full stop on, four characters at most:
  // "*.HTML" and "*ABC.ZIP" come down to ".HTM" and ".ZIP". Without a full stop its first four
  // characters count, so "*ZIP" cannot equal ".ZIP". Other lines must equal the whole name, spaces
  // included, apart from case.
  const Case cases[] = {
      {"*.ZIP", "FILE.ZIP", true},
      {"*.zip", "FILE.ZIP", true},
      {"*.ZIP", "FILE.ARJ", false},
      {"*.*", "FILE.ZIP", false},  // no extension is ".*"
      {"*.", "README.", true},
      {"*.", "FILE.ZIP", false},
      {"*.HTML", "PAGE.HTM", true},  // only four characters from the full stop on count
      {"*ABC.ZIP", "FILE.ZIP", true},
      {"*ZIP", "FILE.ZIP", false},
      {"README.", "README.", true},
      {"README", "README.", false},
      {"readme.txt", "README.TXT", true},
      {" FILE.ZIP", "FILE.ZIP", false},
      {"FILE.ZIP ", "FILE.ZIP", false},
      {" *.ZIP", "FILE.ZIP", false},
      {"*.ZIP   ", "FILE.ZIP", true},
      {"", "FILE.ZIP", false},
      {"\r\r*.ARJ\r\nFILE.ZIP", "FILE.ZIP", true},
      {"*.ARJ\r\n*.ZIP", "FILE.ZIP", true},
      // Every line end works, as the sysop's editor wrote it: CR LF, LF alone, CR alone, mixed.
      {"*.ARJ\r\n*.TXT\r\nFILE.ZIP\r\n", "FILE.ZIP", true},
      {"*.ARJ\n*.TXT\nFILE.ZIP\n", "FILE.ZIP", true},
      {"*.ARJ\r*.TXT\rFILE.ZIP", "FILE.ZIP", true},
      {"*.ARJ\n*.TXT\r\nFILE.ZIP\r", "FILE.ZIP", true},
      {"*.ARJ\n*.TXT\nFILE.ZIP\n", "READ.TXT", true},
      {"*.ARJ\n*.TXT\nFILE.ZIP\n", "FILE.LZH", false},
      {"*.ARJ\x1a\r\n*.ZIP", "FILE.ZIP", false},  // Ctrl-Z ends the text
      {"*.ARJ\n\x1a*.ZIP", "FILE.ZIP", false},
      {"*.ZIP", "FILE.ZIPX", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Excludes(c.list, c.name), c.excluded) << '"' << c.list << "\" " << c.name;
}

TEST_F(ExclusionListTest, NoListExcludesNothing) { EXPECT_FALSE(IsExcluded(run, "FILE.ZIP")); }

// The second call replaces the list under the same path; a list remembered from the first call
// would fail here.
TEST_F(ExclusionListTest, AChangeToTheListCountsForTheNextName) {
  EXPECT_FALSE(Excludes("*.ARJ", "FILE.ZIP"));
  EXPECT_TRUE(Excludes("*.ZIP", "FILE.ZIP"));
}

}  // namespace
}  // namespace lostfiles
