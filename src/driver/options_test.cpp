#include "driver/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace driver {
namespace {

Options Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "morvelan");
  return ParseOptions(static_cast<int>(args.size()), args.data());
}

TEST(ParseOptions, AreaArgumentsKeepTheirMeaning) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> arguments;
    bool dryRun;
  };
  const std::vector<Case> cases = {
      {{}, {}, false},
      {{"/3"}, {"/3"}, false},
      {{"x3"}, {"x3"}, false},
      {{"5"}, {"5"}, false},
      {{"--dry-run", "/3"}, {"/3"}, true},
      {{"/3", "--dry-run"}, {"/3"}, true},
      {{"/3", "extra"}, {"/3", "extra"}, false},
      {{"--", "--dry-run"}, {"--dry-run"}, false},
      {{"-x"}, {"-x"}, false},  // one dash is an area argument, as on DOS
  };
  for (const auto& c : cases) {
    const Options o = Parse(c.args);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.arguments, c.arguments);
    EXPECT_EQ(o.dryRun, c.dryRun);
  }
}

TEST(ParseOptions, FillAndWaitStandAnywhere) {
  const Options o = Parse({"--fill", "/2", "--wait"});
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.fill);
  EXPECT_TRUE(o.wait);
  EXPECT_EQ(o.arguments, std::vector<std::string>{"/2"});
  EXPECT_FALSE(Parse({"/2"}).fill);
  EXPECT_FALSE(Parse({"/2"}).wait);
}

TEST(ParseOptions, LogTakesAFile) {
  EXPECT_EQ(Parse({"--log", "run.log", "/2"}).logPath, "run.log");
  EXPECT_EQ(Parse({"--log", "run.log", "/2"}).arguments, std::vector<std::string>{"/2"});
  EXPECT_EQ(Parse({"--log=a b.log"}).logPath, "a b.log");
  EXPECT_NE(Parse({"--log"}).error, "");
  EXPECT_NE(Parse({"--log="}).error, "");
  EXPECT_NE(Parse({"--log", "", "/2"}).error, "");
}

TEST(ParseOptions, CharsetNamesTheScreensGlyphs) {
  EXPECT_EQ(Parse({"/2"}).charset, std::nullopt);
  EXPECT_EQ(Parse({"--charset=cp437", "/2"}).charset, platform::Charset::kCp437);
  EXPECT_EQ(Parse({"--charset", "ASCII", "/2"}).charset, platform::Charset::kAscii);
  EXPECT_EQ(Parse({"--charset", "ASCII", "/2"}).arguments, std::vector<std::string>{"/2"});
  EXPECT_EQ(Parse({"--charset=utf-8"}).charset, platform::Charset::kUtf8);
  for (std::vector<const char*> bad :
       {std::vector<const char*>{"--charset"}, {"--charset="}, {"--charset=latin1"}, {"--charset", "/2"}})
    EXPECT_EQ(Parse(bad).error, "option --charset needs utf-8, cp437 or ascii") << bad.back();
}

TEST(ParseOptions, UnknownOptionIsAnError) {
  EXPECT_EQ(Parse({"--frobnicate"}).error, "unknown option --frobnicate");
  EXPECT_NE(Parse({"/3", "--dryrun"}).error, "");
  EXPECT_TRUE(Parse({"--help"}).help);
  EXPECT_TRUE(Parse({"--version"}).version);
}

}  // namespace
}  // namespace driver
