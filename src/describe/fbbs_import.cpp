#include "describe/fbbs_import.h"

namespace describe {

void ImportFbbsDescriptions(support::RunState& /*run*/) {}

}  // namespace describe
