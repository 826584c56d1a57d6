#include "testing/archiver_seams.h"

#include <optional>

#include "archivers/sandbox.h"

namespace testing_support {
namespace {

std::optional<archivers::ArchiverSeams>& Seams() {
  static std::optional<archivers::ArchiverSeams> seams;
  return seams;
}

}  // namespace

// A Landlock notice counts from the seams' setting, as in a new process.
void SetArchiverSeams(archivers::ArchiverSeams seams) {
  Seams() = std::move(seams);
  archivers::ForgetNoLandlockNotice();
}

void ClearArchiverSeams() {
  Seams().reset();
  archivers::ForgetNoLandlockNotice();
}

}  // namespace testing_support

// The strong definition, which the test program links in place of the library's weak one.
const archivers::ArchiverSeams* archivers::CurrentArchiverSeams() {
  const auto& seams = testing_support::Seams();
  return seams ? &*seams : nullptr;
}
