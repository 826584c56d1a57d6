/*
 * Lets a child process really end in each case, then matches its exit code and what it wrote to
 * standard error. Procs are pushed inside the EXPECT_EXIT statement, so they exist in that child
 * and no case sees another's chain; the text they write shows the order they ran in.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/dos_services.h"

namespace platform {
namespace {

// Unbuffered, so the text comes out in call order without relying on a stdio flush at exit.
void Say(const char* text) { [[maybe_unused]] auto n = write(STDERR_FILENO, text, std::strlen(text)); }

// The final screen goes to standard output; death tests see standard error.
void ScreenToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

TEST(RuntimeDeathTest, HaltRunsTheChainNewestFirstAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        PushExitProc([] { Say("first "); });
        PushExitProc([] { Say("second "); });
        Halt(7);
      },
      ::testing::ExitedWithCode(7), "second first ");
}

TEST(RuntimeDeathTest, RunTimeErrorRunsTheChainThenShowsTheMessage) {
  // (.|\n)* spans whatever the final screen prints between the proc's text and the message.
  EXPECT_EXIT(
      {
        ScreenToStderr();
        PushExitProc([] { Say("cleanup\n"); });
        RunTimeError(kRunTimeReadError, FileLocation("D:\\FILES\\NEW\\NEW.DIR", 1470));
      },
      ::testing::ExitedWithCode(100),
      "cleanup\n(.|\n)*Runtime error 100 at D:\\\\FILES\\\\NEW\\\\NEW.DIR offset 1470\\.");
}

TEST(RuntimeDeathTest, AnEndInsideAProcGoesOnWithTheRestOfTheChain) {
  // The newer proc fails first; its 101 must replace the 0 given to Halt, with "older " still run.
  EXPECT_EXIT(
      {
        ScreenToStderr();
        PushExitProc([] { Say("older "); });
        PushExitProc([] { RunTimeError(kRunTimeWriteError, "X offset 0"); });
        Halt(0);
      },
      ::testing::ExitedWithCode(101), "older (.|\n)*Runtime error 101 at X offset 0\\.");
}

TEST(RuntimeDeathTest, EmergencyExitSkipsTheChain) {
  // The anchors make any output from the chain fail the match.
  EXPECT_EXIT(
      {
        PushExitProc([] { Say("chain ran"); });
        Say("start ");
        EmergencyExit(254);
      },
      ::testing::ExitedWithCode(254), "^start $");
}

TEST(RuntimeDeathTest, FinalCleanupsRunAtEveryEndAfterTheChain) {
  EXPECT_EXIT(
      {
        PushFinalCleanup([] { Say("final"); });
        PushExitProc([] { Say("chain "); });
        Halt(3);
      },
      ::testing::ExitedWithCode(3), "^chain final$");
  EXPECT_EXIT(
      {
        PushFinalCleanup([] { Say("final"); });
        EmergencyExit(254);
      },
      ::testing::ExitedWithCode(254), "^final$");
}

TEST(RuntimeDeathTest, ANotedSignalEndsTheRunAtTheNextSafePoint) {
  // Exit code 1 means the raise was not noted, 2 that the second CheckSignals returned; success is
  // 128 + 15 = 143.
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        PushExitProc([] { Say("chain ran"); });
        CheckSignals();  // nothing pending: goes on
        raise(SIGTERM);
        if (PendingSignal() != SIGTERM) Halt(1);
        Say("still running ");
        CheckSignals();
        Halt(2);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "still running chain ran");
}

}  // namespace
}  // namespace platform
