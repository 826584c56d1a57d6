#include "support/run_report.h"

#include <gtest/gtest.h>

#include "platform/terminal.h"
#include "testing/temp_tree.h"

namespace support {
namespace {

TEST(RunReportTest, AFailureGoesToTheLogAndToStandardErrorAsOneLine) {
  testing_support::TempTree tree;
  std::string error;
  const auto log = EventLog::Open(tree.Path("run.log"), &error);
  ASSERT_TRUE(log) << error;
  RunState run;
  run.log = log.get();
  run.areaRecord = 2;
  ::testing::internal::CaptureStderr();
  ReportFailure(run, " There is no area #9 of 2 ");
  ReportFailure(run, "Error reading the .DIR file list.",
                {{"record", AreaRecordText(run)}, {"list", "D:\\MY AREA\\A.DIR"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string logged = testing_support::TempTree::Read(tree.Path("run.log"));
  EXPECT_NE(logged.find(" FAILURE text=\" There is no area #9 of 2 \"\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" FAILURE text=\"Error reading the .DIR file list.\" record=2 "
                        "list=\"D:\\\\MY AREA\\\\A.DIR\"\n"),
            std::string::npos)
      << logged;
  // On a terminal the screen says it all (the test's output is no terminal under ctest).
  if (!platform::TerminalIsLive()) {
    EXPECT_EQ(err,
              "morvelan: There is no area #9 of 2\n"
              "morvelan: Error reading the .DIR file list. record=2 list=\"D:\\\\MY AREA\\\\A.DIR\"\n");
  }
}

}  // namespace
}  // namespace support
