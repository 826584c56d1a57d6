#include "archivers/sandboxed_decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "archivers/front_end.h"
#include "archivers/readers.h"
#include "testing/archiver_seams.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace archivers {
namespace {

using namespace std::string_literals;

DecodeJob Job() {
  DecodeJob job;
  job.rules = {"/srv/files/TOOL.ZIP", 7, 9, "unzip", "/usr/bin/unzip", "/lib64/ld.so"};
  job.location = {ArchiveKind::kRar5, 0x0102030405060708ull};
  job.members = {"FILE_ID.DIZ", "README"};
  job.environment = {"PATH=/usr/bin", "EMPTY="};
  return job;
}

// The job the zygote is handed, byte for byte; the private directory and the archive's
// descriptor are the decoder's
// own and not part of it.
TEST(DecodeJobTest, EncodedByteForByteAndBack) {
  EXPECT_EQ(EncodeJob(Job()),
            "MVJ1"
            "\x05"
            "\x08\x07\x06\x05\x04\x03\x02\x01"
            "\x13\x00\x00\x00/srv/files/TOOL.ZIP"
            "\x05\x00\x00\x00unzip"
            "\x0e\x00\x00\x00/usr/bin/unzip"
            "\x0c\x00\x00\x00/lib64/ld.so"
            "\x02\x00\x00\x00"
            "\x0b\x00\x00\x00"
            "FILE_ID.DIZ"
            "\x06\x00\x00\x00README"
            "\x02\x00\x00\x00"
            "\x0d\x00\x00\x00PATH=/usr/bin"
            "\x06\x00\x00\x00"
            "EMPTY="s);
  const std::optional<DecodeJob> back = ParseJob(EncodeJob(Job()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rules.archivePath, "/srv/files/TOOL.ZIP");
  EXPECT_EQ(back->rules.toolName, "unzip");
  EXPECT_EQ(back->rules.toolPath, "/usr/bin/unzip");
  EXPECT_EQ(back->rules.toolInterpreter, "/lib64/ld.so");
  EXPECT_EQ(back->rules.privateDirFd, -1);
  EXPECT_EQ(back->location.kind, ArchiveKind::kRar5);
  EXPECT_EQ(back->location.offsetBytes, 0x0102030405060708ull);
  EXPECT_EQ(back->members, Job().members);
  EXPECT_EQ(back->environment, Job().environment);
}

TEST(DecodeJobTest, OnlyAWholeJobIsTaken) {
  const std::string bytes = EncodeJob(Job());
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(ParseJob(bytes.substr(0, cut))) << cut;
  EXPECT_FALSE(ParseJob(bytes + "x"));
  EXPECT_FALSE(ParseJob("MVJ2" + bytes.substr(4)));
  std::string unknownKind = bytes;
  unknownKind[4] = static_cast<char>(platform::kArchiveKinds.size() + 1);
  EXPECT_FALSE(ParseJob(unknownKind));
}

// Every kind of the table comes back as itself, the last one added too: a prepared decoder that
// refused one would leave every archive of that kind unread when served.
TEST(DecodeJobTest, EveryKindOfTheTableComesBack) {
  for (const platform::ArchiveKindRow& row : platform::kArchiveKinds) {
    DecodeJob job = Job();
    job.location.kind = row.kind;
    job.rules.toolName = ToolOfKind(row.kind);
    const std::optional<DecodeJob> back = ParseJob(EncodeJob(job));
    ASSERT_TRUE(back) << row.name;
    EXPECT_EQ(back->location.kind, row.kind) << row.name;
    EXPECT_EQ(back->rules.toolName, row.tool) << row.name;
    EXPECT_EQ(EncodeJob(*back), EncodeJob(job)) << row.name;
  }
}

// A server's decoders, forked by its zygote for the kept private directory: each archive in a
// decoder of its own, handed its archive as a descriptor, the member back as bytes.
class DecoderPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"A.ZIP", "B.ZIP"}) {
      tree_.File(name, testing_support::ZipBytes(
                           {testing_support::File("FILE_ID.DIZ", std::string("from ") + name)}));
    }
    const int dir = open(tree_.Dir("util").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string error;
    ASSERT_FALSE(WorkDir::KeepOne(dir, error).empty()) << error;
    close(dir);
    ASSERT_TRUE(pool_.StartZygote(*WorkDir::Kept()));
  }
  void TearDown() override {
    testing_support::ClearArchiverSeams();
    WorkDir::RemoveKept();
  }

  struct Served {
    int exitCode;
    std::string member;  // the bytes back, or "(none)"
    std::string out;
  };
  Served Serve(const std::string& archive) {
    std::FILE* out = std::tmpfile();
    MembersBack back;
    const int exitCode = RunFrontEnd(
        {"PKUNZIP.EXE", tree_.Path(archive), tree_.Path("util") + "/", "FILE_ID.DIZ"},
        [](std::string_view given) { return std::optional<std::string>(given); }, out, out, &back, &pool_);
    std::string text(4096, '\0');
    std::rewind(out);
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    return {exitCode, back.size() == 1 && back[0] ? *back[0] : "(none)", text};
  }

  testing_support::TempTree tree_;
  DecoderPool pool_{DecodeJobMembers};
};

// One zygote serves every archive; killed, it is made again, and every archive is served all the
// same.
TEST_F(DecoderPoolTest, TheZygoteServesEachArchiveAndIsMadeAgainWhenItDies) {
  const pid_t zygote = pool_.ZygotePid();
  ASSERT_GT(zygote, 0);
  EXPECT_EQ(Serve("A.ZIP").member, "from A.ZIP");
  EXPECT_EQ(Serve("B.ZIP").member, "from B.ZIP");
  EXPECT_EQ(pool_.ZygotePid(), zygote);
  ASSERT_EQ(kill(zygote, SIGKILL), 0);
  // The decoder it forked ahead may still take the first archive after; the next finds it gone.
  for (const char* archive : {"A.ZIP", "B.ZIP", "A.ZIP"}) {
    const Served again = Serve(archive);
    EXPECT_EQ(again.exitCode, kExitExtracted) << again.out;
    EXPECT_EQ(again.member, std::string("from ") + archive);
  }
  EXPECT_GT(pool_.ZygotePid(), 0);
  EXPECT_NE(pool_.ZygotePid(), zygote);
}

// A decoder holds its own archive and nothing of another: every descriptor it has is one it was
// handed (its archive, its result pipe, the private directory, its pinned tool) or standard
// output and error; none is the other archive or the zygote's channel. Nor does the zygote keep
// an archive open once its decoder is forked.
TEST_F(DecoderPoolTest, ADecoderSeesItsOwnArchiveAloneAndTheZygoteNone) {
  struct stat fileA {};
  struct stat fileB {};
  ASSERT_EQ(stat(tree_.Path("A.ZIP").c_str(), &fileA), 0);
  ASSERT_EQ(stat(tree_.Path("B.ZIP").c_str(), &fileB), 0);
  static constexpr int kSawMore = 91;
  ArchiverSeams seams;
  seams.insideSandbox = [fileA, fileB] {
    int open = 0;
    int archives = 0;
    for (int fd = 0; fd < 256; ++fd) {
      struct stat st {};
      if (fstat(fd, &st) != 0) continue;
      ++open;
      for (const struct stat& archive : {fileA, fileB})
        if (st.st_dev == archive.st_dev && st.st_ino == archive.st_ino) ++archives;
      if (S_ISSOCK(st.st_mode)) _exit(kSawMore);
    }
    // stdin, stdout, stderr, archive, result, private directory, tool
    if (archives != 1 || open > 7) _exit(kSawMore);
  };
  testing_support::SetArchiverSeams(std::move(seams));
  // The zygote, forked before the hook was set, is made again with it.
  ASSERT_TRUE(pool_.StartZygote(*WorkDir::Kept()));
  const Served a = Serve("A.ZIP");
  EXPECT_EQ(a.member, "from A.ZIP") << a.out;
  const Served b = Serve("B.ZIP");
  EXPECT_EQ(b.member, "from B.ZIP") << b.out;
  const std::string fds = "/proc/" + std::to_string(pool_.ZygotePid()) + "/fd";
  std::error_code unreadable;
  std::set<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator(fds, unreadable))
    held.insert(std::filesystem::read_symlink(entry.path(), unreadable).string());
  if (unreadable) GTEST_SKIP() << "the zygote's descriptors cannot be read here (not root)";
  EXPECT_FALSE(held.count(tree_.Path("A.ZIP")));
  EXPECT_FALSE(held.count(tree_.Path("B.ZIP")));
}

}  // namespace
}  // namespace archivers
