#include "archivers/command_line.h"

#include <gtest/gtest.h>

namespace archivers {
namespace {

Archiver Named(std::string_view program) {
  for (const Archiver& archiver : platform::kFrontEnds)
    if (archiver.program == program) return archiver;
  ADD_FAILURE() << "no front end " << program;
  return {};
}

TEST(ArchiverForProgramName, NamesInAnyCaseWithOrWithoutExtension) {
  struct Case {
    const char* argv0;
    std::optional<Archiver> archiver;
  };
  const Case cases[] = {
      {"PKUNZIP.EXE", Named("PKUNZIP.EXE")},
      {"/srv/bbs/util/arj.exe", Named("ARJ.EXE")},
      {"lha", Named("LHA.EXE")},
      {"./Rar.Exe", Named("RAR.EXE")},
      {"PKXARC.COM", Named("PKXARC.COM")},
      {"pkxarc", Named("PKXARC.COM")},
      {"C:\\BBS\\UTIL\\ARJ.EXE", Named("ARJ.EXE")},
      {"morvelan-archiver", std::nullopt},
      {"PKUNZIP.COM", std::nullopt},
      {"/usr/bin/arj/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchiverForProgramName(c.argv0), c.archiver) << c.argv0;
}

Request Parse(Archiver archiver, std::vector<std::string> args) {
  ParsedCommandLine parsed = ParseCommandLine(archiver, args);
  EXPECT_TRUE(parsed.request) << parsed.error;
  return parsed.request.value_or(Request{});
}

// The command lines the main program builds: a leading space gives an empty first argument.
TEST(ParseCommandLine, TheFormsTheMainProgramGives) {
  Request zip = Parse(Named("PKUNZIP.EXE"), {"", "C:\\FILES\\TOOL.ZIP", "C:\\BBS\\UTIL\\", "FILE_ID.DIZ"});
  EXPECT_EQ(zip.archivePath, "C:\\FILES\\TOOL.ZIP");
  EXPECT_EQ(zip.targetDir, "C:\\BBS\\UTIL\\");
  EXPECT_EQ(zip.members, std::vector<std::string>{"FILE_ID.DIZ"});

  Request arj = Parse(Named("ARJ.EXE"), {"e", "C:\\FILES\\X.SDN", "C:\\BBS\\UTIL\\", "FILE_ID.DIZ"});
  EXPECT_EQ(arj.archivePath, "C:\\FILES\\X.SDN");
  Request rar = Parse(Named("RAR.EXE"), {"X", "/srv/x.rar", "/tmp/out/", "a.txt", "B.TXT"});
  EXPECT_EQ(rar.targetDir, "/tmp/out/");
  EXPECT_EQ(rar.members, (std::vector<std::string>{"a.txt", "B.TXT"}));
}

TEST(ParseCommandLine, TargetDirectoryIsOptional) {
  Request lha = Parse(Named("LHA.EXE"), {"e", "X.LZH", "FILE_ID.DIZ"});
  EXPECT_EQ(lha.targetDir, "");
  EXPECT_EQ(lha.members, std::vector<std::string>{"FILE_ID.DIZ"});
}

TEST(ParseCommandLine, RefusedForms) {
  struct Case {
    Archiver archiver;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {Named("ARJ.EXE"), {"X.ARJ", "C:\\UTIL\\", "FILE_ID.DIZ"}},       // no command
      {Named("ARJ.EXE"), {"x", "X.ARJ", "C:\\UTIL\\", "FILE_ID.DIZ"}},  // not ARJ's switch here
      {Named("RAR.EXE"), {"e", "X.RAR", "C:\\UTIL\\", "FILE_ID.DIZ"}},
      {Named("PKUNZIP.EXE"), {}},
      {Named("PKUNZIP.EXE"), {"X.ZIP"}},
      {Named("PKUNZIP.EXE"), {"X.ZIP", "C:\\UTIL\\"}},
      {Named("PKUNZIP.EXE"), {"C:\\FILES\\", "C:\\UTIL\\", "FILE_ID.DIZ"}},
      {Named("PKUNZIP.EXE"), {"X.ZIP", "C:\\UTIL", "FILE_ID.DIZ"}},  // a directory without its backslash
      {Named("PKUNZIP.EXE"), {"X.ZIP", "C:\\UTIL\\", "SUB\\FILE_ID.DIZ"}},
      {Named("PKUNZIP.EXE"), {"X.ZIP", "C:\\UTIL\\", "../FILE_ID.DIZ"}},
      {Named("PKUNZIP.EXE"), {"X.ZIP", "C:\\UTIL\\", "*.DIZ"}},
      {Named("PKUNZIP.EXE"), {"X.ZIP", "C:\\UTIL\\", ".."}},
      {Named("PKXARC.COM"), {"X.ARC", "C:\\UTIL\\", "C:FILE_ID.DIZ"}},
  };
  for (const Case& c : cases) {
    ParsedCommandLine parsed = ParseCommandLine(c.archiver, c.args);
    EXPECT_FALSE(parsed.request) << c.archiver.program << " " << testing::PrintToString(c.args);
    EXPECT_FALSE(parsed.error.empty());
  }
}

}  // namespace
}  // namespace archivers
