#include "archivers/command_line.h"

#include <gtest/gtest.h>

namespace archivers {
namespace {

TEST(ArchiverForProgramName, NamesInAnyCaseWithOrWithoutExtension) {
  struct Case {
    const char* argv0;
    std::optional<Archiver> archiver;
  };
  const Case cases[] = {
      {"PKUNZIP.EXE", Archiver::kPkunzip},
      {"/srv/bbs/util/arj.exe", Archiver::kArj},
      {"lha", Archiver::kLha},
      {"./Rar.Exe", Archiver::kRar},
      {"PKXARC.COM", Archiver::kPkxarc},
      {"pkxarc", Archiver::kPkxarc},
      {"C:\\BBS\\UTIL\\ARJ.EXE", Archiver::kArj},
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
  Request zip = Parse(Archiver::kPkunzip, {"", "C:\\FILES\\TOOL.ZIP", "C:\\BBS\\UTIL\\", "FILE_ID.DIZ"});
  EXPECT_EQ(zip.archivePath, "C:\\FILES\\TOOL.ZIP");
  EXPECT_EQ(zip.targetDir, "C:\\BBS\\UTIL\\");
  EXPECT_EQ(zip.members, std::vector<std::string>{"FILE_ID.DIZ"});

  Request arj = Parse(Archiver::kArj, {"e", "C:\\FILES\\X.SDN", "C:\\BBS\\UTIL\\", "FILE_ID.DIZ"});
  EXPECT_EQ(arj.archivePath, "C:\\FILES\\X.SDN");
  Request rar = Parse(Archiver::kRar, {"X", "/srv/x.rar", "/tmp/out/", "a.txt", "B.TXT"});
  EXPECT_EQ(rar.targetDir, "/tmp/out/");
  EXPECT_EQ(rar.members, (std::vector<std::string>{"a.txt", "B.TXT"}));
}

TEST(ParseCommandLine, TargetDirectoryIsOptional) {
  Request lha = Parse(Archiver::kLha, {"e", "X.LZH", "FILE_ID.DIZ"});
  EXPECT_EQ(lha.targetDir, "");
  EXPECT_EQ(lha.members, std::vector<std::string>{"FILE_ID.DIZ"});
}

TEST(ParseCommandLine, RefusedForms) {
  struct Case {
    Archiver archiver;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {Archiver::kArj, {"X.ARJ", "C:\\UTIL\\", "FILE_ID.DIZ"}},       // no command
      {Archiver::kArj, {"x", "X.ARJ", "C:\\UTIL\\", "FILE_ID.DIZ"}},  // not ARJ's switch here
      {Archiver::kRar, {"e", "X.RAR", "C:\\UTIL\\", "FILE_ID.DIZ"}},
      {Archiver::kPkunzip, {}},
      {Archiver::kPkunzip, {"X.ZIP"}},
      {Archiver::kPkunzip, {"X.ZIP", "C:\\UTIL\\"}},
      {Archiver::kPkunzip, {"C:\\FILES\\", "C:\\UTIL\\", "FILE_ID.DIZ"}},
      {Archiver::kPkunzip, {"X.ZIP", "C:\\UTIL", "FILE_ID.DIZ"}},  // a directory without its backslash
      {Archiver::kPkunzip, {"X.ZIP", "C:\\UTIL\\", "SUB\\FILE_ID.DIZ"}},
      {Archiver::kPkunzip, {"X.ZIP", "C:\\UTIL\\", "../FILE_ID.DIZ"}},
      {Archiver::kPkunzip, {"X.ZIP", "C:\\UTIL\\", "*.DIZ"}},
      {Archiver::kPkunzip, {"X.ZIP", "C:\\UTIL\\", ".."}},
      {Archiver::kPkxarc, {"X.ARC", "C:\\UTIL\\", "C:FILE_ID.DIZ"}},
  };
  for (const Case& c : cases) {
    ParsedCommandLine parsed = ParseCommandLine(c.archiver, c.args);
    EXPECT_FALSE(parsed.request) << ProgramName(c.archiver) << " " << testing::PrintToString(c.args);
    EXPECT_FALSE(parsed.error.empty());
  }
}

}  // namespace
}  // namespace archivers
