#include "support/text.h"

#include <gtest/gtest.h>

#include "testing/fake_dos.h"

namespace support {
namespace {

TEST(Text, CutToUpperAndRemoveSpaces) {
  EXPECT_EQ(Cut("ABCDEF", 3), "ABC");
  EXPECT_EQ(Cut("AB", 3), "AB");
  // Only a..z have an upper-case form; code page 437 letters stay as they are.
  EXPECT_EQ(ToUpper("abz{\x81}AZ09"), "ABZ{\x81}AZ09");
  EXPECT_EQ(RemoveSpaces(" a b  c "), "abc");
}

TEST(Text, NumberText) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(40000), "40000");
  EXPECT_EQ(NumberText(-2147483648LL), "-2147483648");
}

TEST(Text, ParseNumber) {
  struct Case {
    const char* text;
    int16_t value;
  };
  const Case cases[] = {
      {"", 0},           {"12", 12},   {"   12", 12}, {"-7", -7}, {"+7", 7},
      {"$1F", 31},       {"$ff", 255}, {"-$10", -16}, {"5x", 0},  {"12 ", 0},
      {"x5", 0},         {"-", 0},     {"$", 0},      {"$G", 0},  {"32767", 32767},
      {"32768", -32768}, {"65537", 1}, {"$FFFF", -1}, {"1.5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(Text, ParseLongNumberKeepsThirtyTwoBits) {
  EXPECT_EQ(ParseLongNumber("70000"), 70000);
  EXPECT_EQ(ParseLongNumber(" -2147483648"), INT32_MIN);
  EXPECT_EQ(ParseLongNumber("4294967297"), 1);
  EXPECT_EQ(ParseLongNumber("$FFFFFFFF"), -1);
  EXPECT_EQ(ParseLongNumber("99999999999999999999999"), -159383553);  // its low 32 bits
  EXPECT_EQ(ParseLongNumber("08"), 8);
  EXPECT_EQ(ParseLongNumber("7a"), 0);
}

TEST(Text, StripColourCodes) {
  EXPECT_EQ(StripColourCodes("^4Files^0 Area"), "Files Area");
  EXPECT_EQ(StripColourCodes("^^A"), "A");  // the second caret is the code character
  EXPECT_EQ(StripColourCodes("A^"), "A");
  EXPECT_EQ(StripColourCodes("\x03"
                             "5Up\x03"),
            "Up");
  EXPECT_EQ(StripColourCodes("\x03^x"), "x");
  EXPECT_EQ(StripColourCodes(""), "");
}

TEST(Text, NormaliseDir) {
  EXPECT_EQ(NormaliseDir("c:\\bbs\\files"), "C:\\BBS\\FILES\\");
  EXPECT_EQ(NormaliseDir("C:\\BBS\\FILES\\"), "C:\\BBS\\FILES\\");
  EXPECT_EQ(NormaliseDir(""), "\\");
  EXPECT_EQ(NormaliseDir("C:\\X\\\\"), "C:\\X\\\\");  // only one backslash is taken off
  EXPECT_EQ(NormaliseDir(std::string(255, 'a')).size(), 255u);
}

TEST(Text, PadFileName) {
  struct Case {
    const char* name;
    const char* padded;
  };
  const Case cases[] = {
      {"", "        .   "},
      {"README", "README  .   "},
      {"FILE.ZIP", "FILE    .ZIP"},
      {"A.B", "A       .B  "},
      {"ABC.DEFG", "ABC     .DEF"},
      {"FILE    .ZIP", "FILE    .ZIP"},
      {"F LE    .ZIP", "F LE    .ZIP"},  // already stored form: inner spaces stay
      {"FILE   .ZIP", "FILE    .ZIP"},
      {"ABCDEFGHI.TXT", "ABCDEFGHI.TX"},
      {".PROFILE", "        .PRO"},
      {"ABCDEFGH", "ABCDEFGH.   "},
      {"A B.C D", "AB      .CD "},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL"},
  };
  for (const auto& c : cases) EXPECT_EQ(PadFileName(c.name), c.padded) << '"' << c.name << '"';
}

TEST(Text, ExtensionOf) {
  struct Case {
    const char* path;
    const char* extension;
  };
  const Case cases[] = {
      {"FILE.ZIP", "ZIP"}, {"C:\\A\\file.zip", "zip"}, {"FILE.LONGER", "LON"}, {"FILE", ""},
      {"FILE.", "."},      {"C:\\A.B\\FILE", ""},      {"C:FILE.ARJ", "ARJ"},  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionOf(c.path), c.extension) << '"' << c.path << '"';
}

TEST(Text, PathPartExpandsAgainstTheCurrentDirectory) {
  testing_support::FakeDos dos;
  dos.currentDirectory = "C:\\WORK\\";
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  };
  const Case cases[] = {
      {"file.zip", "C:\\WORK\\", "FILE", ".ZIP"},
      {"README", "C:\\WORK\\", "README", ""},
      {"sub\\a.b.c", "C:\\WORK\\SUB\\", "A", ".B.C"},
      {"..\\x.txt", "C:\\", "X", ".TXT"},
      {"\\..\\..\\x.txt", "C:\\", "X", ".TXT"},  // ".." at the root stays there
      {".\\a\\.\\b\\..\\c.d", "C:\\WORK\\A\\", "C", ".D"},
      {"d:\\bbs\\util\\morvelan.exe", "D:\\BBS\\UTIL\\", "MORVELAN", ".EXE"},
      {"D:NAME.EXT", "D:\\", "NAME", ".EXT"},  // another drive: its root
      {"C:NAME.EXT", "C:\\WORK\\", "NAME", ".EXT"},
      {"", "C:\\WORK\\", "", ""},
      {"C:\\DIR\\", "C:\\DIR\\", "", ""},
      {"LONGFILENAME.TEXT", "C:\\WORK\\", "LONGFILE", ".TEX"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathPart(dos, PathPiece::kDirectory, c.path), c.dir) << c.path;
    EXPECT_EQ(PathPart(dos, PathPiece::kName, c.path), c.name) << c.path;
    EXPECT_EQ(PathPart(dos, PathPiece::kExtension, c.path), c.ext) << c.path;
  }
  EXPECT_EQ(PathPart(dos, PathPiece::kDirectory, "C:\\" + std::string(100, 'A') + "\\X").size(), 67u);
}

TEST(Text, PathExistsSearchesWithEveryAttribute) {
  testing_support::FakeDos dos;
  dos.AddFile("C:\\AREA\\FILE.ZIP", "x");
  dos.AddDirectory("C:\\AREA\\SUB");
  EXPECT_TRUE(PathExists(dos, "C:\\AREA\\FILE.ZIP"));
  EXPECT_TRUE(PathExists(dos, "c:\\area\\file.zip"));
  EXPECT_TRUE(PathExists(dos, "C:\\AREA\\SUB"));  // directories count
  EXPECT_FALSE(PathExists(dos, "C:\\AREA\\NONE.ZIP"));
  EXPECT_FALSE(PathExists(dos, "C:\\AREA\\"));  // an empty last component finds nothing
  EXPECT_FALSE(PathExists(dos, ""));
}

}  // namespace
}  // namespace support
