#pragma once
// The archivers' seams for the test program (archivers/test_seams.h): set for the rest of the
// test, or until cleared; a process forked after the setting (a zygote, a decoder) keeps it.

#include "archivers/test_seams.h"

namespace testing_support {

void SetArchiverSeams(archivers::ArchiverSeams seams);
void ClearArchiverSeams();

// Sets seams for its life.
class ScopedArchiverSeams {
 public:
  explicit ScopedArchiverSeams(archivers::ArchiverSeams seams) { SetArchiverSeams(std::move(seams)); }
  ~ScopedArchiverSeams() { ClearArchiverSeams(); }
  ScopedArchiverSeams(const ScopedArchiverSeams&) = delete;
  ScopedArchiverSeams& operator=(const ScopedArchiverSeams&) = delete;
};

}  // namespace testing_support
