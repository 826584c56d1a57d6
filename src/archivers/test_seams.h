#pragma once
// The one way a test reaches inside the archivers. The programs the install makes have none: the
// definition of CurrentArchiverSeams in the library is a weak one that gives null, and only the
// test program links the strong one (tests/testing/archiver_seams.cpp), which gives what a test
// set there.

#include <functional>

namespace archivers {

struct ArchiverSeams {
  std::function<int()> landlockAbi;     // replaces the kernel's answer
  std::function<void()> insideSandbox;  // runs in the decoder once every rule holds
  unsigned cpuSeconds = 0;              // replaces kDecoderCpuSeconds when not 0
  // Runs between the judgement of what a decoder kept and the read of its bytes (WorkDir).
  std::function<void()> betweenJudgementAndMove;
};

// Null unless a test set seams.
const ArchiverSeams* CurrentArchiverSeams();

}  // namespace archivers
