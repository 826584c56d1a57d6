#include "lostfiles/lost_file_scan.h"

namespace lostfiles {

void ScanLostFiles(support::RunState& /*run*/) {}

}  // namespace lostfiles
