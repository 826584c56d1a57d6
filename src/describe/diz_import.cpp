#include "describe/diz_import.h"

namespace describe {

void ImportDizDescriptions(support::RunState& /*run*/) {}

}  // namespace describe
