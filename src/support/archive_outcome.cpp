#include "support/archive_outcome.h"

#include <cassert>

#include "platform/dos_services.h"
#include "platform/front_end_exit.h"

namespace support {
namespace {

struct FrontEndExitRow {
  int exitCode;
  ArchiveReason reason;
  std::string_view why;
};

// Every exit code of the front end but the refused command line, which is an archiver failing.
constexpr FrontEndExitRow kFrontEndExits[] = {
    {platform::kExitExtracted, ArchiveReason::kExtracted, ""},
    {platform::kExitMemberMissing, ArchiveReason::kNoMember, ""},
    {platform::kExitArchiveUnreadable, ArchiveReason::kDamaged, ""},
    {platform::kExitEncrypted, ArchiveReason::kEncrypted, ""},
    {platform::kExitMethodNotReadable, ArchiveReason::kMethodNotReadable, ""},
    {platform::kExitMemberRefused, ArchiveReason::kMemberRefused, ""},
    {platform::kExitNotWritten, ArchiveReason::kNotWritten, ""},
    {platform::kExitDecoderFailed, ArchiveReason::kDecoderFailed, ""},
    {platform::kExitDecoderBrokeRule, ArchiveReason::kDecoderFailed, "broke-a-rule"},
    {platform::kExitDecoderOutOfMemory, ArchiveReason::kDecoderFailed, "out-of-memory"},
    {platform::kExitDecoderOutOfTime, ArchiveReason::kDecoderFailed, "out-of-time"},
    {platform::kExitDecoderTimedOut, ArchiveReason::kDecoderTimedOut, ""},
    {platform::kExitArchiveNotOpened, ArchiveReason::kNotOpened, ""},
    {platform::kExitDecoderOutOfDisk, ArchiveReason::kDecoderFailed, "out-of-disk"},
};

std::string ExitWhy(int exitStatus) {
  return exitStatus < 0 ? std::string("no-exit-status") : "exit-" + std::to_string(exitStatus);
}

}  // namespace

const ArchiveReasonRow& RowOf(ArchiveReason reason) {
  for (const ArchiveReasonRow& row : kArchiveReasons)
    if (row.reason == reason) return row;
  assert(false && "every reason has its row");
  return kArchiveReasons.front();
}

ArchiveOutcome OutcomeOfChild(const ChildRunResult& child) {
  if (child.startError == platform::kErrInvalidFormat) return {ArchiveReason::kNotAProgram, {}, {}};
  if (child.startError == platform::kErrFileNotFound || child.startError == platform::kErrPathNotFound)
    return {ArchiveReason::kArchiverMissing, {}, {}};
  if (child.startError != 0)
    return {ArchiveReason::kArchiverFailed, "start-error-" + std::to_string(child.startError), {}};
  if (child.frontEnd) {
    for (const FrontEndExitRow& row : kFrontEndExits)
      if (row.exitCode == child.exitStatus) return {row.reason, std::string(row.why), {}};
  } else if (child.exitStatus == 0) {
    return {ArchiveReason::kExtracted, {}, {}};
  }
  return {ArchiveReason::kArchiverFailed, ExitWhy(child.exitStatus), {}};
}

}  // namespace support
