#include "support/run_events.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/recorded_events.h"

namespace support {
namespace {

// The fan-out is made from the list of events: each one reaches every listener, in order, with
// its arguments where the list says (two of one type swapped would still compile).
TEST(EventFanOutTest, EachEventReachesEveryListenerWithItsArguments) {
  const std::function<void(RunEvents&)> tell = [](RunEvents& events) {
    Area area;
    area.title = "New Files";
    events.Started("C:\\UTIL\\", true, "C:\\UTIL\\MORVELAN.EXE", "/2");
    events.Locked("C:\\UTIL\\", true);
    events.AreaPassedOver(4, "Flagged", "flag");
    events.AreaStarted(area, 3);
    events.EntryPassedOver("/srv/new", "Long name.txt", "not-dos-name");
    events.Renamed("C:\\FILES\\", "My Game.zip", "MYGAME~1.ZIP");
    events.EntryLeft("PART.ZIP", "being-written");
    events.Appended("NEW.ZIP");
    events.Failed(Failure::kList, "Error reading the .DIR file list.", "B.ZIP");
    events.LookupStarted("C:\\FILES\\A.ZIP");
    events.LookupEnded("C:\\FILES\\A.ZIP", {ArchiveReason::kDamaged, {}, {}});
    events.ArchiverMissing("ARJ.EXE", "C:\\FILES\\B.ARJ");
    events.ArchiverPassedOver("C:\\BIN\\ARJ.EXE", platform::ProgramVerdict::kDosProgram, "/usr/bin/arj");
    events.ArchiveNotDescribed("C:\\FILES\\C.ZIP", {ArchiveReason::kArchiverFailed, "exit-3", {}});
    events.Described(Source::kFbbs, "D.ZIP", "Old game");
    events.EndedBySignal("SIGTERM");
  };
  testing_support::RecordedEvents direct, first, second;
  tell(direct);
  EventFanOut fanOut({&first, &second});
  tell(fanOut);
  EXPECT_EQ(first.lines, direct.lines);
  EXPECT_EQ(second.lines, direct.lines);
  EXPECT_EQ(direct.lines[5], "renamed My Game.zip MYGAME~1.ZIP");
}

}  // namespace
}  // namespace support
