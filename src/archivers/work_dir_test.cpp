#include "archivers/work_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/archiver_seams.h"

namespace archivers {
namespace {

namespace fs = std::filesystem;

// The target lies one level below root_, so tests can put files beside it that must stay
// untouched.
class WorkDirTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvelan-workdir-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directory(root_ / "target");
    targetFd_ = open((root_ / "target").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  void TearDown() override {
    close(targetFd_);
    fs::remove_all(root_);
  }
  std::vector<fs::path> TargetEntries() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(root_ / "target")) names.push_back(e.path().filename());
    return names;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
  int targetFd_ = -1;
};

// A view only: the text must outlive its use, which a temporary in the same call expression does.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST_F(WorkDirTest, PlacesTheOutputAndLeavesNothingElse) {
  {
    std::string error;
    std::unique_ptr<WorkDir> work = WorkDir::Create(targetFd_, error);
    ASSERT_TRUE(work) << error;
    EXPECT_EQ(TargetEntries().size(), 1u);  // the private directory
    int sub = work->FreshSubdir("tool");
    ASSERT_GE(sub, 0);
    close(openat(sub, "left", O_WRONLY | O_CREAT, 0600));
    close(sub);
    // Declared after work and so destroyed before it, as an output refers to its WorkDir until its
    // own end.
    MemberOutput output(*work);
    ASSERT_TRUE(output.Append(Bytes("hello")));
    ASSERT_TRUE(work->Place(output, "FILE_ID.DIZ", error)) << error;
    MemberOutput unplaced(*work);
    ASSERT_TRUE(unplaced.Append(Bytes("never placed")));
  }
  EXPECT_EQ(TargetEntries(), std::vector<fs::path>{"FILE_ID.DIZ"});
  EXPECT_EQ(Read(root_ / "target" / "FILE_ID.DIZ"), "hello");
}

TEST_F(WorkDirTest, KeepsTheFirst64KiBAndSaysItWasCut) {
  std::string error;
  std::unique_ptr<WorkDir> work = WorkDir::Create(targetFd_, error);
  ASSERT_TRUE(work);
  MemberOutput output(*work);
  // One byte short of the limit: 65535 and "b" make exactly 65536, so it is "c" that is dropped.
  // Append still returns true for it, and only IsCut tells.
  std::string exact(kMaxMemberBytes - 1, 'a');
  ASSERT_TRUE(output.Append(Bytes(exact)));
  ASSERT_TRUE(output.Append(Bytes("b")));
  EXPECT_FALSE(output.IsCut());  // exactly 64 KiB is whole
  ASSERT_TRUE(output.Append(Bytes("c")));
  EXPECT_TRUE(output.IsCut());
  EXPECT_EQ(output.SizeBytes(), kMaxMemberBytes);
  ASSERT_TRUE(output.Reset());
  EXPECT_FALSE(output.IsCut());
  ASSERT_TRUE(output.Append(Bytes("again")));
  // Five bytes where 65536 stood before: the comparison below would show a tail left by a Reset
  // that did not truncate, or leading zeros from one that did not seek back.
  ASSERT_TRUE(work->Place(output, "X", error));
  EXPECT_EQ(Read(root_ / "target" / "X"), "again");
}

// A link at the target name is replaced itself; what it points to is never written.
TEST_F(WorkDirTest, ReplacesALinkWithoutWritingThroughIt) {
  std::ofstream(root_ / "victim") << "untouched";
  fs::create_symlink(root_ / "victim", root_ / "target" / "FILE_ID.DIZ");
  std::string error;
  {
    std::unique_ptr<WorkDir> work = WorkDir::Create(targetFd_, error);
    MemberOutput output(*work);
    ASSERT_TRUE(output.Append(Bytes("new")));
    ASSERT_TRUE(work->Place(output, "FILE_ID.DIZ", error)) << error;
  }
  EXPECT_FALSE(fs::is_symlink(root_ / "target" / "FILE_ID.DIZ"));
  EXPECT_EQ(Read(root_ / "target" / "FILE_ID.DIZ"), "new");
  EXPECT_EQ(Read(root_ / "victim"), "untouched");
}

// Renaming a file over a directory fails, so Place returns false with a reason. The output then
// counts as not placed, and it and the private directory are gone after the scope, leaving the
// directory that stood there.
TEST_F(WorkDirTest, ADirectoryAtTheNameIsNotReplaced) {
  fs::create_directory(root_ / "target" / "FILE_ID.DIZ");
  std::string error;
  {
    std::unique_ptr<WorkDir> work = WorkDir::Create(targetFd_, error);
    MemberOutput output(*work);
    ASSERT_TRUE(output.Append(Bytes("new")));
    EXPECT_FALSE(work->Place(output, "FILE_ID.DIZ", error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(TargetEntries(), std::vector<fs::path>{"FILE_ID.DIZ"});
  EXPECT_TRUE(fs::is_directory(root_ / "target" / "FILE_ID.DIZ"));
}

// What a child program leaves, links into other trees included, goes without following them.
TEST_F(WorkDirTest, RemovalDoesNotFollowLinks) {
  fs::create_directory(root_ / "outside");
  std::ofstream(root_ / "outside" / "keep") << "x";
  {
    std::string error;
    std::unique_ptr<WorkDir> work = WorkDir::Create(targetFd_, error);
    int sub = work->FreshSubdir("tool");
    // The link leads to a directory with a file in it, so a removal that followed it would delete
    // "keep". The empty directory beside it makes the removal go down a further level.
    ASSERT_EQ(symlinkat((root_ / "outside").c_str(), sub, "link"), 0);
    ASSERT_EQ(mkdirat(sub, "deeper", 0700), 0);
    close(sub);
  }
  EXPECT_TRUE(TargetEntries().empty());
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep"));
}

// A decoder's process that outlives its group by a rename swaps the kept file for a link to a
// file only this process may read, just after the file was judged: what is placed is the file
// judged, never the link nor what it points to.
TEST_F(WorkDirTest, AKeptFileSwappedAfterItsJudgementIsNotWhatIsPlaced) {
  std::ofstream(root_ / "secret") << "root only";
  std::string error;
  std::unique_ptr<WorkDir> work = WorkDir::Create(targetFd_, error);
  ASSERT_TRUE(work) << error;
  {
    MemberOutput output(*work);
    ASSERT_TRUE(output.Append(Bytes("the member")));
    ASSERT_TRUE(work->Keep(output, "member-0", error)) << error;
  }
  ASSERT_EQ(symlinkat((root_ / "secret").c_str(), work->Fd(), "racer"), 0);
  bool placed = false;
  {
    archivers::ArchiverSeams seams;
    seams.betweenJudgementAndMove = [&] {
      EXPECT_EQ(renameat2(work->Fd(), "member-0", work->Fd(), "racer", RENAME_EXCHANGE), 0);
    };
    const testing_support::ScopedArchiverSeams racer(std::move(seams));
    placed = work->PlaceKept("member-0", "FILE_ID.DIZ", error);
  }
  ASSERT_TRUE(placed) << error;
  EXPECT_FALSE(fs::is_symlink(root_ / "target" / "FILE_ID.DIZ"));
  EXPECT_EQ(Read(root_ / "target" / "FILE_ID.DIZ"), "the member");

  // A link kept from the start is refused, and nothing is placed.
  ASSERT_EQ(symlinkat((root_ / "secret").c_str(), work->Fd(), "member-1"), 0);
  EXPECT_FALSE(work->PlaceKept("member-1", "OTHER.DIZ", error));
  EXPECT_EQ(error, "the decoder left something other than the member");
  EXPECT_FALSE(fs::exists(root_ / "target" / "OTHER.DIZ"));
}

// A decoder may leave a tree deeper than any walk would follow, holding large files: all of it
// goes, and the next archive finds the directory empty.
TEST_F(WorkDirTest, ATreeOfAnyDepthIsRemoved) {
  std::string error;
  std::unique_ptr<WorkDir> work = WorkDir::Create(targetFd_, error);
  ASSERT_TRUE(work) << error;
  int fd = work->FreshSubdir("member-0");
  ASSERT_GE(fd, 0);
  int closed = -1;  // one its maker closed to its owner
  for (int depth = 0; depth < 300; ++depth) {
    ASSERT_EQ(mkdirat(fd, "member-0", 0700), 0);
    close(openat(fd, "data", O_WRONLY | O_CREAT, 0600));
    const int deeper = openat(fd, "member-0", O_RDONLY | O_DIRECTORY);
    if (depth == 150) closed = dup(deeper);
    close(fd);
    fd = deeper;
    ASSERT_GE(fd, 0);
  }
  close(fd);
  ASSERT_EQ(fchmod(closed, 0), 0);
  close(closed);
  work.reset();
  EXPECT_TRUE(TargetEntries().empty());
}

}  // namespace
}  // namespace archivers
