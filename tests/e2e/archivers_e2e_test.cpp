// The built front ends on archives of every kind, made by tests/e2e/archive_fixtures.py into a
// temporary directory once for the suite. Each run extracts into a fresh target directory inside
// another one, so that anything written outside the target shows.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/archive_kinds.h"
#include "platform/front_end_exit.h"
#include "testing/board_builder.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::RunResult;
using testing_support::TempTree;
using namespace platform;  // the front end's exit codes

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The front end and its switch for an archive, by the archive's name as a board would name it.
struct Archiver {
  std::string program;
  std::vector<std::string> command;
};

// As the main program picks it from the table of archive kinds; PKUNZIP.EXE for any other.
Archiver ArchiverFor(const std::string& fixture) {
  std::string extension = fs::path(fixture).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const platform::ArchiveKindRow* row = platform::RowOfExtension(extension);
  if (row == nullptr) return {"PKUNZIP.EXE", {}};
  std::vector<std::string> command;
  if (!row->command.empty()) command.emplace_back(row->command);
  return {std::string(row->frontEnd), command};
}

class FrontEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new TempTree;
    std::string script = (fs::path(__FILE__).parent_path() / "archive_fixtures.py").string();
    std::string command = "python3 '" + script + "' '" + fixtures_->Root() + "'";
    fixturesMade_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fixturesMade_) << "archive_fixtures.py failed";
    fs::create_directory(Target());
  }

  fs::path Fixture(const std::string& name) const { return fs::path(fixtures_->Root()) / name; }
  fs::path Target() const { return fs::path(work_.Root()) / "target"; }

  // Runs the front end for fixture with the command line the main program gives it.
  RunResult Extract(const std::string& fixture, const std::vector<std::string>& members) const {
    return ExtractFrom(Fixture(fixture), members);
  }
  RunResult ExtractFrom(const fs::path& archive, const std::vector<std::string>& members) const {
    Archiver archiver = ArchiverFor(archive.filename().string());
    std::vector<std::string> args = archiver.command;
    args.push_back(archive.string());
    args.push_back(Target().string() + "/");
    args.insert(args.end(), members.begin(), members.end());
    return Board::RunProgram(Board::BinDir() / archiver.program, args);
  }

  // Nothing in the target, nothing beside it.
  void ExpectNothingWritten() const {
    EXPECT_EQ(Names(work_.Root()), std::set<std::string>{"target"});
    EXPECT_TRUE(Names(Target()).empty()) << testing::PrintToString(Names(Target()));
  }

  static TempTree* fixtures_;
  static bool fixturesMade_;
  TempTree work_;
};

TempTree* FrontEndTest::fixtures_ = nullptr;
bool FrontEndTest::fixturesMade_ = false;

// Every archive the generator marks with the member's bytes (every kind, method and header level,
// the root copy after one in a subdirectory, stored in another case, and the 200 MB and 4 MB
// members cut to 64 KiB) gives exactly those bytes under the name as asked.
TEST_F(FrontEndTest, ExtractsTheMemberExactlyFromEveryKindAndMethod) {
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(fixtures_->Root())) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".expected" || name.find("escape") != std::string::npos) continue;
    std::string fixture = name.substr(0, name.size() - std::string(".expected").size());
    SCOPED_TRACE(fixture);
    RunResult result = Extract(fixture, {"FILE_ID.DIZ"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string expected = ReadAll(entry.path());
    EXPECT_EQ(ReadAll(Target() / "FILE_ID.DIZ"), expected);
    std::string line = expected.size() == 65536 ? "Extracting FILE_ID.DIZ ... OK, its first 65536 bytes\n"
                                                : "Extracting FILE_ID.DIZ ... OK\n";
    EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
    EXPECT_EQ(Names(Target()), std::set<std::string>{"FILE_ID.DIZ"});
    fs::remove(Target() / "FILE_ID.DIZ");
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

struct Refusal {
  std::string fixture;
  std::string member;
  int exitCode;
  std::string why;  // in the member's line
};

// Damaged, truncated, encrypted and hostile archives, and members that are not there: no file,
// and the exit code says which.
TEST_F(FrontEndTest, RefusedMembersLeaveNothing) {
  const Refusal cases[] = {
      {"zip_stored.zip", "NOPE.TXT", kExitMemberMissing, "not in the archive"},
      {"zip_directory.zip", "FILE_ID.DIZ", kExitMemberMissing, "not in the archive"},
      {"zip_damaged.zip", "FILE_ID.DIZ", kExitArchiveUnreadable, "damaged"},
      {"zip_shrunk_damaged.zip", "FILE_ID.DIZ", kExitArchiveUnreadable, "damaged"},
      {"zip_truncated.zip", "FILE_ID.DIZ", kExitArchiveUnreadable, "cannot be read"},
      {"zip_reduced_damaged.zip", "FILE_ID.DIZ", kExitArchiveUnreadable, "damaged"},
      {"zip_tokenized.zip", "FILE_ID.DIZ", kExitMethodNotReadable,
       "uses ZIP method 7, which cannot be read here"},
      {"zip_comment40000_damaged.zip", "FILE_ID.DIZ", kExitArchiveUnreadable,
       "damaged"},  // read from its local header
      {"zip_comment40000_oversize.zip", "FILE_ID.DIZ", kExitArchiveUnreadable, "more data than its size"},
      {"zip_link.zip", "FILE_ID.DIZ", kExitMemberRefused, "is a link"},
      {"zip_dotdot.zip", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"zip_absolute.zip", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"zip_encrypted.zip", "FILE_ID.DIZ", kExitEncrypted, "encrypted"},
      {"arj_m1.arj", "NOPE.TXT", kExitMemberMissing, "not in the archive"},
      {"arj_damaged.arj", "FILE_ID.DIZ", kExitArchiveUnreadable, "damaged"},
      {"arj_link.arj", "FILE_ID.DIZ", kExitMemberRefused, "not a regular file"},
      {"arj_dotdot.arj", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"arj_absolute.arj", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"arj_encrypted.arj", "FILE_ID.DIZ", kExitEncrypted, "encrypted"},
      {"arj_dash.arj", "-FILE_ID.DIZ", kExitMethodNotReadable, "a name arj cannot match"},
      {"lzh_lh0.lzh", "NOPE.TXT", kExitMemberMissing, "not in the archive"},
      {"lzh_damaged.lzh", "FILE_ID.DIZ", kExitArchiveUnreadable, "CRC error"},
      {"lzh_truncated.lzh", "FILE_ID.DIZ", kExitArchiveUnreadable, "damaged"},
      {"lzh_link.lzh", "FILE_ID.DIZ", kExitMemberRefused, "is a link"},
      {"lzh_dotdot.lzh", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},  // liblhasa drops the ".." itself
      {"lzh_dotdot_level0.lzh", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"lzh_absolute.lzh", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"lzh_method.lzh", "FILE_ID.DIZ", kExitMethodNotReadable,
       "uses LZH method -lh9-, which cannot be read here"},
      {"rar4_stored.rar", "NOPE.TXT", kExitMemberMissing, "not in the archive"},
      {"rar4_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable, "CRC error"},
      {"rar4_big_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable, "CRC error"},  // past the first 64 KiB
      {"rar2_big_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable,
       "damaged"},  // libunarr's first part, judged too
      {"rar4_link.rar", "FILE_ID.DIZ", kExitMemberRefused, "is a link"},
      {"rar4_dotdot.rar", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"rar4_absolute.rar", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"rar4_encrypted.rar", "FILE_ID.DIZ", kExitEncrypted, "encrypted"},
      {"rar4_encrypted_headers.rar", "FILE_ID.DIZ", kExitEncrypted, "the headers are encrypted"},
      {"rar15_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable, "CRC error"},
      {"rar15_compressed.rar", "FILE_ID.DIZ", kExitMethodNotReadable,
       "uses RAR 1.5 compression, which cannot be read here"},
      {"rar20_comment.rar", "NOPE.TXT", kExitMemberMissing, "not in the archive"},
      {"rar20_subblock_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable, "a header is damaged"},
      {"rar20_mac_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable, "a header is damaged"},
      {"rar20_mac_truncated.rar", "FILE_ID.DIZ", kExitArchiveUnreadable, "ends early"},
      {"rar14.rar", "FILE_ID.DIZ", kExitMethodNotReadable, "RAR 1.4"},
      {"rar5_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable, "CRC error"},
      {"rar5_big_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable, "CRC error"},
      {"rar5_main_extra_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable,
       "damaged"},  // unar's bytes judged too
      {"rar5_main_extra_blake2_damaged.rar", "FILE_ID.DIZ", kExitArchiveUnreadable,
       "damaged"},  // by the BLAKE2sp hash, which stands instead of a CRC
      {"rar5_link.rar", "FILE_ID.DIZ", kExitMemberRefused, "is a link"},
      {"rar5_copy_missing.rar", "FILE_ID.DIZ", kExitArchiveUnreadable,
       "the member it copies is not in the archive"},  // only later
      {"rar5_dotdot.rar", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"rar5_absolute.rar", "FILE_ID.DIZ", kExitMemberRefused, "unsafe path"},
      {"rar5_encrypted.rar", "FILE_ID.DIZ", kExitEncrypted, "encrypted"},
      {"rar5_encrypted_headers.rar", "FILE_ID.DIZ", kExitEncrypted, "the headers are encrypted"},
      {"arc_crunched.arc", "NOPE.TXT", kExitMemberMissing, "not in the archive"},
      {"arc_damaged.arc", "FILE_ID.DIZ", kExitArchiveUnreadable, "damaged"},
      {"arc_truncated.arc", "FILE_ID.DIZ", kExitArchiveUnreadable, "ends early"},
      {"arc_encrypted.arc", "FILE_ID.DIZ", kExitArchiveUnreadable,
       "damaged"},  // ARC keeps no mark of encryption
      {"pak_crushed.arc", "FILE_ID.DIZ", kExitMethodNotReadable,
       "uses PAK crushing, which cannot be read here"},
      {"missing.zip", "FILE_ID.DIZ", kExitArchiveUnreadable, "archive not found"},
      {"zip_stored.zip.expected", "FILE_ID.DIZ", kExitArchiveUnreadable, "not an archive"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.fixture);
    RunResult result = Extract(c.fixture, {c.member});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    std::string line = "Extracting " + c.member + " ... ";
    size_t at = result.out.find(line);
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.why, at), std::string::npos) << result.out;
    ExpectNothingWritten();
  }
}

// A nightly run as root reads an upload that only root's capabilities open (another user's, mode
// 0600, in a directory only that user may search) as before, through every reader and tool.
TEST_F(FrontEndTest, AsRootAnotherUsersUnreadableArchiveIsReadAsEver) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can read another user's archive of mode 0600";
  constexpr uid_t kOther = 65534;
  const fs::path uploads = fs::path(work_.Root()) / "uploads";
  fs::create_directory(uploads);
  const char* fixtures[] = {
      "zip_deflated.zip",     // libarchive
      "zip_shrunk.zip",       // unzip
      "zip_imploded.zip",     // unzip
      "zip_reduced4.zip",     // the decoder here
      "arj_m1.arj",           // arj
      "arc_crunched.arc",     // nomarch
      "lzh_lh5_level0.lzh",   // liblhasa
      "rar4_stored.rar",      // libarchive
      "rar2_compressed.rar",  // libunarr
      "rar15_literals.rar",   // the decoder here
  };
  for (const char* fixture : fixtures) {
    const fs::path archive = uploads / fixture;
    fs::copy_file(Fixture(fixture), archive);
    ASSERT_EQ(chown(archive.c_str(), kOther, kOther), 0);
    ASSERT_EQ(chmod(archive.c_str(), 0600), 0);
  }
  ASSERT_EQ(chown(uploads.c_str(), kOther, kOther), 0);
  ASSERT_EQ(chmod(uploads.c_str(), 0700), 0);
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    RunResult result = ExtractFrom(uploads / fixture, {"FILE_ID.DIZ"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Extracting FILE_ID.DIZ ... OK\n"), std::string::npos) << result.out;
    EXPECT_EQ(ReadAll(Target() / "FILE_ID.DIZ"), ReadAll(Fixture(std::string(fixture) + ".expected")));
    EXPECT_EQ(Names(Target()), std::set<std::string>{"FILE_ID.DIZ"});
    fs::remove(Target() / "FILE_ID.DIZ");
  }
}

// Every named member is tried; the exit code is the worst outcome.
TEST_F(FrontEndTest, SeveralMembersGiveTheWorstExitCode) {
  RunResult result = Extract("zip_stored.zip", {"file_id.diz", "NOPE.TXT"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(ReadAll(Target() / "file_id.diz"), ReadAll(Fixture("zip_stored.zip.expected")));
  EXPECT_EQ(Names(Target()), std::set<std::string>{"file_id.diz"});
}

// A link standing at the member's name in the target is replaced, never written through.
TEST_F(FrontEndTest, ALinkAtTheTargetNameIsReplaced) {
  for (std::string fixture : {"zip_deflated.zip", "arj_m1.arj", "lzh_lh5_level0.lzh", "rar4_stored.rar",
                              "rar5_stored.rar", "arc_crunched.arc"}) {
    SCOPED_TRACE(fixture);
    fs::path victim = fs::path(work_.Root()) / "victim";
    std::ofstream(victim) << "untouched";
    fs::create_symlink(victim, Target() / "FILE_ID.DIZ");
    RunResult result = Extract(fixture, {"FILE_ID.DIZ"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_FALSE(fs::is_symlink(Target() / "FILE_ID.DIZ"));
    EXPECT_EQ(ReadAll(Target() / "FILE_ID.DIZ"), ReadAll(Fixture(fixture + ".expected")));
    EXPECT_EQ(ReadAll(victim), "untouched");
    fs::remove(Target() / "FILE_ID.DIZ");
    fs::remove(victim);
  }
}

// Names are written as the bytes they are; the parent draws every byte as a glyph.
TEST_F(FrontEndTest, MemberNamesArePrintedAsPlainBytes) {
  const std::string member = "\x1b[2J\x1b[31mESC.DIZ";
  RunResult result = Extract("zip_escape.zip", {member});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("Extracting " + member + " ... OK\n"), std::string::npos) << result.out;
  EXPECT_EQ(ReadAll(Target() / member), ReadAll(Fixture("zip_escape.zip.expected")));
}

TEST_F(FrontEndTest, BadCommandLinesEndWithThree) {
  const std::vector<std::string> noSwitch = {Fixture("arj_m1.arj").string(), Target().string() + "/",
                                             "FILE_ID.DIZ"};
  EXPECT_EQ(Board::RunProgram(Board::BinDir() / "ARJ.EXE", noSwitch).exitCode, 3);
  EXPECT_EQ(Board::RunProgram(Board::BinDir() / "morvelan-archiver", noSwitch).exitCode, 3);
  RunResult noMember =
      Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE", {Fixture("zip_stored.zip").string()});
  EXPECT_EQ(noMember.exitCode, 3);
  EXPECT_NE(noMember.err.find("Usage: PKUNZIP.EXE"), std::string::npos) << noMember.err;
  RunResult noTarget =
      Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE",
                        {Fixture("zip_stored.zip").string(), Target().string() + "/nothere/", "X"});
  EXPECT_EQ(noTarget.exitCode, 3);
  ExpectNothingWritten();
}

// DOS paths as the main program gives them, mapped through the table its parent used
// (MORVELAN_DRV) or, without one, the MORVELAN.DRV beside the program; host names in any case.
TEST_F(FrontEndTest, DosPathsAreMappedThroughTheMountTable) {
  Board board;
  board.MakeDir("C:\\FILES");
  fs::copy_file(Fixture("misnamed_arj.zip"), board.HostPath("C:\\FILES") / "tool.zip");
  fs::path table = board.HostPath("C:\\BBS\\UTIL\\MORVELAN.DRV");
  ASSERT_TRUE(fs::exists(table));
  const std::vector<std::string> args = {"C:\\FILES\\TOOL.ZIP", "C:\\BBS\\UTIL\\", "FILE_ID.DIZ"};

  RunResult result =
      Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE", args, {"MORVELAN_DRV=" + table.string()});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(board.ReadFile("C:\\BBS\\UTIL\\FILE_ID.DIZ"), ReadAll(Fixture("misnamed_arj.zip.expected")));
  fs::remove(board.HostPath("C:\\BBS\\UTIL\\FILE_ID.DIZ"));

  fs::path besideTable = board.HostPath("C:\\BBS\\UTIL") / "PKUNZIP.EXE";
  fs::create_symlink(Board::BinDir() / "PKUNZIP.EXE", besideTable);
  result = Board::RunProgram(besideTable, args);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(board.Exists("C:\\BBS\\UTIL\\FILE_ID.DIZ"));
}

// The host paths the parent mapped the moment before it started the front end are taken as
// they are (here the table would map the archive's DOS path to no file at all); paths left
// by any other process than the parent are not.
TEST_F(FrontEndTest, PathsTheParentMappedAreTakenAsItMappedThem) {
  Board board;
  board.MakeDir("C:\\FILES");
  const fs::path archive = board.HostPath("C:\\FILES") / "elsewhere.zip";
  fs::copy_file(Fixture("misnamed_arj.zip"), archive);
  const fs::path table = board.HostPath("C:\\BBS\\UTIL\\MORVELAN.DRV");
  const std::string util = board.HostPath("C:\\BBS\\UTIL").string();
  const std::vector<std::string> args = {"C:\\FILES\\TOOL.ZIP", "C:\\BBS\\UTIL\\", "FILE_ID.DIZ"};
  const auto mapped = [&](pid_t maker) {
    const auto field = [](const std::string& text) { return "," + std::to_string(text.size()) + ":" + text; };
    return "MORVELAN_HOST_PATHS=" + std::to_string(maker) + field(args[0]) + field(archive.string()) +
           field(args[1]) + field(util);
  };

  RunResult result = Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE", args,
                                       {"MORVELAN_DRV=" + table.string(), mapped(getpid())});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(board.ReadFile("C:\\BBS\\UTIL\\FILE_ID.DIZ"), ReadAll(Fixture("misnamed_arj.zip.expected")));
  fs::remove(board.HostPath("C:\\BBS\\UTIL\\FILE_ID.DIZ"));

  result = Board::RunProgram(Board::BinDir() / "PKUNZIP.EXE", args,
                             {"MORVELAN_DRV=" + table.string(), mapped(getpid() + 1)});
  EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
  EXPECT_NE(result.out.find("archive not found"), std::string::npos) << result.out;
  EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\FILE_ID.DIZ"));
}

}  // namespace
