#pragma once
// The lost-file scan of one area: files in AreaDir that the area's list does not name get a new
// record with the placeholder description "."; then, when it appended any, the description
// passes fill the list's placeholders. With run.fill they run as well when the list already held
// a placeholder: what a run that ended early or lacked an archiver left undone is done.

#include <string_view>

#include "support/area.h"
#include "support/run_state.h"

namespace lostfiles {

void ScanLostFiles(support::RunState& run, const support::Area& area);

}  // namespace lostfiles
