#include "support/archive_outcome.h"

#include <gtest/gtest.h>

#include "platform/dos_services.h"
#include "platform/front_end_exit.h"

namespace support {
namespace {

TEST(ArchiveOutcomeTest, EachChildEndGivesItsOutcome) {
  struct Case {
    ChildRunResult child;
    ArchiveOutcome outcome;
  };
  using R = ArchiveReason;
  const Case cases[] = {
      // The front end: one reason per exit code.
      {{0, platform::kExitExtracted, true}, {R::kExtracted, "", ""}},
      {{0, platform::kExitMemberMissing, true}, {R::kNoMember, "", ""}},
      {{0, platform::kExitArchiveUnreadable, true}, {R::kDamaged, "", ""}},
      {{0, platform::kExitBadCommandLine, true}, {R::kArchiverFailed, "exit-3", ""}},
      {{0, platform::kExitEncrypted, true}, {R::kEncrypted, "", ""}},
      {{0, platform::kExitMethodNotReadable, true}, {R::kMethodNotReadable, "", ""}},
      {{0, platform::kExitMemberRefused, true}, {R::kMemberRefused, "", ""}},
      {{0, platform::kExitNotWritten, true}, {R::kNotWritten, "", ""}},
      {{0, platform::kExitDecoderFailed, true}, {R::kDecoderFailed, "", ""}},
      {{0, platform::kExitDecoderBrokeRule, true}, {R::kDecoderFailed, "broke-a-rule", ""}},
      {{0, platform::kExitDecoderOutOfMemory, true}, {R::kDecoderFailed, "out-of-memory", ""}},
      {{0, platform::kExitDecoderOutOfTime, true}, {R::kDecoderFailed, "out-of-time", ""}},
      {{0, platform::kExitDecoderTimedOut, true}, {R::kDecoderTimedOut, "", ""}},
      {{0, platform::kExitArchiveNotOpened, true}, {R::kNotOpened, "", ""}},
      {{0, platform::kExitDecoderOutOfDisk, true}, {R::kDecoderFailed, "out-of-disk", ""}},
      {{0, 139, true}, {R::kArchiverFailed, "exit-139", ""}},       // the front end itself crashed
      {{0, -1, true}, {R::kArchiverFailed, "no-exit-status", ""}},  // its server gone mid-request
      // A sysop's own program: its exit status alone, whatever the number means to it.
      {{0, 0, false}, {R::kExtracted, "", ""}},
      {{0, 1, false}, {R::kArchiverFailed, "exit-1", ""}},
      {{0, 11, false}, {R::kArchiverFailed, "exit-11", ""}},
      // Not started at all.
      {{platform::kErrInvalidFormat, -1, false}, {R::kNotAProgram, "", ""}},
      {{platform::kErrFileNotFound, -1, true}, {R::kArchiverMissing, "", ""}},
      {{platform::kErrAccessDenied, -1, false}, {R::kArchiverFailed, "start-error-5", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.child.startError) + " " + std::to_string(c.child.exitStatus) +
                 (c.child.frontEnd ? " front end" : ""));
    EXPECT_EQ(OutcomeOfChild(c.child), c.outcome);
  }
}

TEST(ArchiveOutcomeTest, EveryReasonHasOneRowAndAWordOfItsOwn) {
  for (std::size_t i = 0; i < kArchiveReasons.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kArchiveReasons[i].reason), i);
    EXPECT_EQ(RowOf(kArchiveReasons[i].reason).word, kArchiveReasons[i].word);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(kArchiveReasons[i].word, kArchiveReasons[j].word);
  }
}

}  // namespace
}  // namespace support
