// The built morvelan filling descriptions from the FILE_ID.DIZ inside archives of every kind,
// taken out by the built front ends found on PATH; the FILES.BBS pass then fills what is left.
// Every .DIR is checked byte for byte against records spelt out here.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archivers/readers.h"
#include "platform/archive_kinds.h"
#include "testing/board_builder.h"
#include "testing/expected_screen.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace {

using testing_support::Board;
using testing_support::DirName;
using testing_support::ExpectedScreen;
using testing_support::FileListBytes;
using testing_support::FileListRecordBytes;
using testing_support::ListEntry;
using testing_support::RunResult;
using testing_support::TempTree;

struct Member {
  std::string name;
  std::string bytes;
};

void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A RAR 4 block: its CRC (low 16 bits of the CRC-32 of the rest), type, flags, size, body.
std::string RarBlock(uint8_t type, uint16_t flags, std::string_view body) {
  std::string rest;
  rest += static_cast<char>(type);
  PutLe(rest, flags, 2);
  PutLe(rest, static_cast<uint32_t>(7 + body.size()), 2);
  rest += body;
  std::string block;
  PutLe(block, testing_support::Crc32Of(rest) & 0xFFFF, 2);
  return block + rest;
}

// Nothing in Debian writes RAR, so the archive is put together here: RAR 4 with stored members.
std::string RarArchive(const std::vector<Member>& members) {
  std::string archive = std::string("Rar!\x1A\x07\x00", 7) + RarBlock(0x73, 0, std::string(6, '\0'));
  for (const auto& m : members) {
    std::string body;
    PutLe(body, static_cast<uint32_t>(m.bytes.size()), 4);  // packed size
    PutLe(body, static_cast<uint32_t>(m.bytes.size()), 4);  // unpacked size
    body += '\0';                                           // host OS: MS-DOS
    PutLe(body, testing_support::Crc32Of(m.bytes), 4);
    PutLe(body, (15u << 25) | (1u << 21) | (1u << 16), 4);  // 1995-01-01
    body += static_cast<char>(29);                          // version to extract
    body += static_cast<char>(0x30);                        // stored
    PutLe(body, static_cast<uint32_t>(m.name.size()), 2);
    PutLe(body, 0x20, 4);  // archive attribute
    body += m.name;
    archive += RarBlock(0x74, 0x8000, body) + m.bytes;
  }
  return archive + RarBlock(0x7B, 0x4000, "");
}

// A number in RAR 5's 7-bit groups, low first.
std::string Vint(uint64_t value) {
  std::string out;
  do {
    const auto low = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    out += static_cast<char>(low | (value != 0 ? 0x80 : 0));
  } while (value != 0);
  return out;
}

// A RAR 5 header: its CRC-32, its size, its type and flags, the fields, then its data.
std::string Rar5Block(uint64_t type, std::string_view fields, const std::string* data = nullptr) {
  std::string header = Vint(type) + Vint(data != nullptr ? 0x02 : 0);  // 02h: a data area follows
  if (data != nullptr) header += Vint(data->size());
  header += fields;
  const std::string sized = Vint(header.size()) + header;
  std::string block;
  PutLe(block, testing_support::Crc32Of(sized), 4);
  return block + sized + (data != nullptr ? *data : "");
}

// RAR 5 with stored members, put together here as well.
std::string Rar5Archive(const std::vector<Member>& members) {
  std::string archive = std::string("Rar!\x1A\x07\x01\x00", 8) + Rar5Block(1, Vint(0));
  for (const auto& m : members) {
    std::string fields = Vint(0x04) + Vint(m.bytes.size()) + Vint(0x20);  // CRC present; archive attribute
    PutLe(fields, testing_support::Crc32Of(m.bytes), 4);
    fields += Vint(0) + Vint(0) + Vint(m.name.size()) + m.name;  // stored; made on Windows
    archive += Rar5Block(2, fields, &m.bytes);
  }
  return archive + Rar5Block(5, Vint(0));
}

// An archive of the kind its extension names, made by the Debian archiver for it (an SDN is an
// ARJ archive under another name).
std::string MakeArchive(std::string_view extension, const std::vector<Member>& members) {
  if (extension == "RAR") return RarArchive(members);
  TempTree work;
  std::string names;
  for (const auto& m : members) {
    work.File(m.name, m.bytes);
    names += " " + m.name;
  }
  const std::string command = extension == "ZIP"   ? "zip -q -X OUT.ZIP"
                              : extension == "LZH" ? "lha aq OUT.ZIP"
                              : extension == "ARC" ? "arc a OUT.ZIP"
                                                   : "arj a -y -i OUT.ZIP";
  const std::string line = "cd '" + work.Root() + "' && " + command + names + " >/dev/null 2>&1 </dev/null";
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  return TempTree::Read(work.Path("OUT.ZIP"));
}

// An archive of each kind of the table; nullopt for a kind no sample is made of yet.
std::optional<std::string> ArchiveOfKind(platform::ArchiveKind kind, const std::vector<Member>& members) {
  using platform::ArchiveKind;
  switch (kind) {
    case ArchiveKind::kZip:
      return MakeArchive("ZIP", members);
    case ArchiveKind::kArj:
      return MakeArchive("ARJ", members);
    case ArchiveKind::kLzh:
      return MakeArchive("LZH", members);
    case ArchiveKind::kRar4:
      return RarArchive(members);
    case ArchiveKind::kRar5:
      return Rar5Archive(members);
    case ArchiveKind::kRar14:
      return "RE~^" + std::string(60, '\0');  // its marker: nothing reads further
    case ArchiveKind::kArc:
      return MakeArchive("ARC", members);
    case ArchiveKind::kUnknown:
      break;
  }
  return std::nullopt;
}

class DizRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
    board.WriteFile("C:\\BBS\\UTIL\\MORVELAN.EXT", "*.DIR\r\nFILES.BBS\r\n");
    board.AddArea({"Utilities", "FILES", "C:\\FILES"});
  }
  // An archive with a 4000-byte program beside its FILE_ID.DIZ (none when diz is empty).
  static std::vector<Member> Members(const std::string& diz) {
    std::vector<Member> members{{"PROGRAM.EXE", std::string(4000, 'p')}};
    if (!diz.empty()) members.insert(members.begin(), {"FILE_ID.DIZ", diz});
    return members;
  }
  void AddArchive(const std::string& name, const std::string& diz) {
    AddArchiveBytes(name, MakeArchive(name.substr(name.size() - 3), Members(diz)));
  }
  void AddArchiveBytes(const std::string& name, const std::string& bytes) {
    board.WriteFile("C:\\FILES\\" + name, bytes);
    sizes[name] = bytes.size();
  }
  std::string Added(const std::string& name, const std::string& description) {
    const testing_support::UploadStamp today = testing_support::TodayStamp();
    const auto blocks = static_cast<uint16_t>(sizes[name] / 128 == 0 ? 1 : sizes[name] / 128);
    return FileListRecordBytes(
        {DirName(name), description, blocks, "Jane Doe", today.dateText, today.dayNumber});
  }

  Board board;
  std::map<std::string, std::size_t> sizes;
};

TEST_F(DizRunTest, ArchivesOfAllSixKindsGiveTheirDescriptions) {
  AddArchive("ANCIENT.ARC", "Ancient Adventure\r\na text game from long ago\r\n");
  AddArchive("DOCS.LZH", "Docs <v2> [beta]\r\n{the manual}\r\n");
  AddArchive("GAME.ARJ",
             "Space Game\r\n\tby Someone\r\n\x1A"
             "after the end\r\n");
  AddArchive("MEDIA.RAR", "Media player\r\nplays everything\r\n");
  AddArchive("NODIZ.ZIP", "");
  AddArchive("OLDIE.SDN", "An old SDN file\r\n");
  AddArchive("TOOL.ZIP",
             "Zip Tool - packs your files fast and small, a long line that goes on and on past the "
             "cut\r\n");
  AddArchive("KEPT.ZIP", "Never read\r\n");
  AddArchive("lower.zip", "Never read either\r\n");
  // Listed before the run: a description of its own, a file no longer there, a lower-case
  // extension (no archiver run for either).
  const std::vector<ListEntry> listed = {
      {DirName("KEPT.ZIP"), "Its own words", 9, "Someone", "01/02/95", 3653},
      {DirName("GONE.ZIP"), ".", 9, "Someone", "01/02/95", 3653},
      {"LOWER   .zip", ".", 9, "Someone", "01/02/95", 3653},
  };
  board.WriteFileList("C:\\FILES\\FILES", listed);
  board.WriteFile(
      "C:\\FILES\\FILES.BBS",
      "NODIZ.ZIP    Filled from FILES.BBS\r\nTOOL.ZIP     Not taken: the FILE_ID.DIZ came first\r\n");

  const RunResult result = board.Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");

  std::string expected = testing_support::HeaderBytes(10);
  for (const auto& entry : listed) expected += FileListRecordBytes(entry);
  expected += Added("ANCIENT.ARC", "Ancient Adventure a text game from long ago ");
  expected += Added("DOCS.LZH", "Docs v2 beta the manual ");
  expected += Added("GAME.ARJ", "Space Game by Someone ");
  expected += Added("MEDIA.RAR", "Media player plays everything ");
  expected += Added("NODIZ.ZIP", "Filled from FILES.BBS");
  expected += Added("OLDIE.SDN", "An old SDN file ");
  expected +=
      Added("TOOL.ZIP", "Zip Tool - packs your files fast and small, a long line that goes on and on ");
  EXPECT_EQ(board.ReadFile("C:\\FILES\\FILES.DIR"), expected);
  EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\FILE_ID.DIZ"));
  EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\MORVELAN.$$$"));

  ExpectedScreen screen;
  screen.Centre(1, "Y.A.X. v2.7c - Global FILES.BBS/FILE_ID.DIZ to Y.A.X FILES.DIR import utility")
      .Centre(2, "Morvelan " MORVELAN_VERSION " - configuration C:\\BBS\\UTIL\\MORVELAN.CFG")
      .Panel(10, 3, 71, 8)
      .Centre(4, "FBOARDS.DAT Path : C:\\BBS\\")
      .Centre(5, "Kill FBBS : No")
      .Centre(6, "Sysop Name : Jane Doe")
      .Centre(7, "Use .DIZ? : Yes")
      .Centre(9, "A total of 7 new files were added.")
      .Centre(10, "A total of 6 new FILE_ID.DIZ descriptions were added.")
      .Centre(12, "Morvelan run complete");
  // Standard output is not a terminal, so the archivers' own output comes first, one run per
  // archive in list order, each by the program its kind names; then the final screen.
  // The record whose file is gone is the one placeholder no pass could fill.
  const std::string finalScreen = screen.PlainText() + "Archives not described: 1 (no-file 1)\n";
  ASSERT_GE(result.out.size(), finalScreen.size());
  EXPECT_EQ(result.out.substr(result.out.size() - finalScreen.size()), finalScreen);
  std::size_t at = 0;
  for (const auto& [program, archive] : std::vector<std::pair<std::string, std::string>>{
           {"PKXARC.COM", "ANCIENT.ARC"},
           {"LHA.EXE", "DOCS.LZH"},
           {"ARJ.EXE", "GAME.ARJ"},
           {"RAR.EXE", "MEDIA.RAR"},
           {"PKUNZIP.EXE", "NODIZ.ZIP"},
           {"ARJ.EXE", "OLDIE.SDN"},
           {"PKUNZIP.EXE", "TOOL.ZIP"},
       }) {
    at = result.out.find(program, at);
    ASSERT_NE(at, std::string::npos) << program << " for " << archive;
    const std::size_t lineEnd = result.out.find('\n', at);
    EXPECT_NE(result.out.substr(at, lineEnd - at).find("C:\\FILES\\" + archive), std::string::npos)
        << result.out.substr(at, lineEnd - at);
    at = lineEnd;
  }
  EXPECT_EQ(result.out.find("KEPT.ZIP"), std::string::npos);
  EXPECT_EQ(result.out.find("LOWER"), std::string::npos);
}

// The front end's server gives, for every kind of the table under each of its extensions, what
// one front end per archive gives: the same list, and the same lines of every front end, byte for
// byte. A kind the table gains is served here as soon as it has a sample.
TEST_F(DizRunTest, TheFrontEndsServerGivesWhatAFrontEndPerArchiveGives) {
  std::vector<std::string> described;  // the FILE_ID.DIZ texts a reader of the kind gives
  for (const platform::ArchiveKindRow& row : platform::kArchiveKinds) {
    const std::string diz = "Kind " + std::string(row.name) + "\r\n";
    const std::optional<std::string> bytes = ArchiveOfKind(row.kind, Members(diz));
    ASSERT_TRUE(bytes) << "no sample archive of the kind " << row.name;
    const std::string base = "KIND" + std::to_string(static_cast<int>(row.kind));
    for (std::string_view rest = row.extensions; !rest.empty();) {
      const std::string_view extension = rest.substr(0, rest.find(' '));
      rest.remove_prefix(std::min(rest.size(), extension.size() + 1));
      AddArchiveBytes(base + std::string(extension), *bytes);
      if (archivers::HasReader(row.kind)) described.push_back("Kind " + std::string(row.name));
    }
  }
  AddArchive("NODIZ.ZIP", "");
  board.WriteFileList("C:\\FILES\\FILES", {});
  const std::string emptyList = board.ReadFile("C:\\FILES\\FILES.DIR");
  TempTree scratch;
  const std::string servers = scratch.Path("servers");

  const RunResult served = board.Run({"--jobs=1"}, {"MORVELAN_TEST_SERVERS_FILE=" + servers});
  const std::string servedList = board.ReadFile("C:\\FILES\\FILES.DIR");
  EXPECT_EQ(TempTree::Read(servers), "1\n");
  board.WriteFile("C:\\FILES\\FILES.DIR", emptyList);
  // Decoded four at a time, taken in turn: the same again.
  const RunResult ahead = board.Run({"--jobs=4"});
  EXPECT_EQ(board.ReadFile("C:\\FILES\\FILES.DIR"), servedList);
  EXPECT_EQ(ahead.out, served.out);
  EXPECT_EQ(ahead.err, served.err);
  board.WriteFile("C:\\FILES\\FILES.DIR", emptyList);
  const RunResult children =
      board.Run({}, {"MORVELAN_TEST_ONE_CHILD_EACH=1", "MORVELAN_TEST_SERVERS_FILE=" + servers});
  EXPECT_EQ(TempTree::Read(servers), "0\n");

  EXPECT_EQ(served.exitCode, 0);
  EXPECT_EQ(servedList, board.ReadFile("C:\\FILES\\FILES.DIR"));
  EXPECT_EQ(served.out, children.out);
  EXPECT_EQ(served.err, children.err);
  for (const std::string& text : described) EXPECT_NE(servedList.find(text), std::string::npos) << text;
  const std::string total =
      "A total of " + std::to_string(described.size()) + " new FILE_ID.DIZ descriptions";
  EXPECT_NE(served.out.find(total), std::string::npos) << served.out;
}

TEST_F(DizRunTest, OneDescriptionReadsOneAndNoArchiverMeansNone) {
  AddArchive("TOOL.ZIP", "Zip Tool\r\n");
  AddArchive("EMPTY.ZIP", "<<>>\r\n");  // a FILE_ID.DIZ whose text is all dropped: no description
  board.WriteFileList("C:\\FILES\\FILES", {});
  const RunResult result = board.Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(board.ReadFile("C:\\FILES\\FILES.DIR"),
            testing_support::HeaderBytes(2) + Added("EMPTY.ZIP", ".") + Added("TOOL.ZIP", "Zip Tool "));
  EXPECT_NE(result.out.find("One 1 new FILE_ID.DIZ description was added."), std::string::npos) << result.out;
}

// An archiver in the current directory (searched before PATH) that leaves its FILE_ID.DIZ and
// then has the run stopped, as a sysop's kill would: the run ends by the signal, and neither
// working file is left in the program's directory.
TEST_F(DizRunTest, ARunStoppedWhileTheArchiverRunsLeavesNoWorkingFile) {
  AddArchive("TOOL.ZIP", "Zip Tool\r\n");
  board.WriteFileList("C:\\FILES\\FILES", {});
  const std::string diz = board.HostPath("C:\\BBS\\UTIL\\FILE_ID.DIZ").string();
  board.WriteFile("C:\\BBS\\UTIL\\PKUNZIP.EXE",
                  "#!/bin/sh\nprintf 'Left behind\\r\\n' > '" + diz + "'\nkill -TERM $PPID\n");
  chmod(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE").c_str(), 0755);
  const RunResult result = board.Run();
  EXPECT_EQ(result.exitCode, 128 + SIGTERM);
  EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\FILE_ID.DIZ"));
  EXPECT_FALSE(board.Exists("C:\\BBS\\UTIL\\MORVELAN.$$$"));
  EXPECT_EQ(board.ReadFile("C:\\FILES\\FILES.DIR"), testing_support::HeaderBytes(1) + Added("TOOL.ZIP", "."));
}

}  // namespace
