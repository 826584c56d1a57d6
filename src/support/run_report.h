#pragma once
// What the run tells the readers who were not watching the screen: the change log, and, when the
// screen is not live (a nightly job), standard error, one line each. The caller draws the screen.

#include <string_view>

#include "support/event_log.h"
#include "support/run_state.h"

namespace support {

// A failure the screen shows: FAILURE in the log with the text and the details, and the line
// "morvelan: TEXT key=value ..." on standard error (the text without its padding blanks, the
// details quoted as in the log).
void ReportFailure(const RunState& run, std::string_view text, const EventLog::Fields& details = {});

// Something a sysop must hear of that is not a failure of the run (an archiver found nowhere, a
// wait for another run): the event in the log with its details, and text on standard error.
void ReportNotice(const RunState& run, std::string_view event, std::string_view text,
                  const EventLog::Fields& details);

// The current area's record in FBOARDS.DAT as the command line names it, for an event's
// record=N.
std::string AreaRecordText(const RunState& run);

}  // namespace support
