#pragma once
// The front-end servers as a run without them has them: Morvelan's own front end is still known
// by its file (its exit code names the outcome), but every request runs as a child of its own,
// to compare with the served run. Built only into the test programs.

#include <string>

#include "childrun/front_end_pool.h"

namespace testing_support {

class UnservedFrontEndPool final : public childrun::FrontEndPool {
 public:
  using FrontEndPool::FrontEndPool;
  bool ServesFrontEnd() const override { return false; }
};

}  // namespace testing_support
