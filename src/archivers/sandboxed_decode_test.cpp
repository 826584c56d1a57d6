#include "archivers/sandboxed_decode.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(EncodeDecodeJob(Job()),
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
  const std::optional<DecodeJob> back = DecodeDecodeJob(EncodeDecodeJob(Job()));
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
  const std::string bytes = EncodeDecodeJob(Job());
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(DecodeDecodeJob(bytes.substr(0, cut))) << cut;
  EXPECT_FALSE(DecodeDecodeJob(bytes + "x"));
  EXPECT_FALSE(DecodeDecodeJob("MVJ2" + bytes.substr(4)));
  std::string unknownKind = bytes;
  unknownKind[4] = '\x08';
  EXPECT_FALSE(DecodeDecodeJob(unknownKind));
}

}  // namespace
}  // namespace archivers
