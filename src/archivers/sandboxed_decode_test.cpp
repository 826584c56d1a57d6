#include "archivers/sandboxed_decode.h"

#include <gtest/gtest.h>

#include "archivers/readers.h"

namespace archivers {
namespace {

using namespace std::string_literals;

DecodeJob Job() {
  DecodeJob job;
  job.rules = {"/srv/files/TOOL.ZIP", 7, "unzip", "/usr/bin/unzip", "/lib64/ld.so"};
  job.location = {ArchiveKind::kRar5, 0x0102030405060708ull};
  job.members = {"FILE_ID.DIZ", "README"};
  job.environment = {"PATH=/usr/bin", "EMPTY="};
  return job;
}

// The job a prepared decoder is handed, byte for byte; the private directory is the decoder's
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

}  // namespace
}  // namespace archivers
