#pragma once
// The swapped child run: one host program run to its end with the screen saved, its console
// output drawn in a full-screen window, and the screen restored. How it ended is reported (a
// start refused, its exit status, whether it is Morvelan's own front end); what it left on disk
// the caller looks for.
//
// The runner owns the swap store, the output window and the front end's servers; the driver makes
// one for the run and hands it to the passes through RunState (HandTo).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "childrun/front_end_pool.h"
#include "childrun/swapped_run.h"
#include "support/run_state.h"

namespace childrun {

class ChildRunner {
 public:
  struct Settings {
    FrontEndPool::Settings servers;
    // Unset: a FrontEndPool.
    FrontEndPool::Maker makeServers;
    ChildHost host = PlainOutputHost();
  };
  // run's dos and programDir are read at each child run, so they may be set later.
  ChildRunner(support::RunState& run, Settings settings);
  ChildRunner(const ChildRunner&) = delete;
  ChildRunner& operator=(const ChildRunner&) = delete;

  // Sets run.runChild, runChildAhead and childPassEnded to this runner's.
  void HandTo(support::RunState& run);

  // ProgramPath is a DOS path; CommandLine is split at spaces into the child's arguments.
  // programHostPath as RunState::runChild has it.
  support::ChildRunResult Run(std::string_view programPath, std::string_view commandLine,
                              std::string_view programHostPath = {});

  // The same child, to run ahead of its turn: kBegun when it was handed to a front-end server now
  // (FrontEndPool::ServeAhead), so that its Run in turn takes its result. Nothing is shown or
  // written before that turn; a sysop's own program never runs ahead.
  support::RunState::Ahead RunAhead(std::string_view programPath, std::string_view commandLine);

  // What was handed over ahead and not taken in a pass is thrown away.
  void EndPass() { servers_->EndPass(); }
  // The end of the run: the servers ended, the swap file released. The driver puts it on the
  // exit chain, so that it runs however the run ends.
  void End();

  const FrontEndPool& Servers() const { return *servers_; }
  SwappedRun& Swapped() { return swapped_; }

 private:
  support::RunState& run_;
  std::unique_ptr<FrontEndPool> servers_;
  SwappedRun swapped_;
  // What the last guess ahead found for the program and the program directory, kept for the
  // pass: a guess that no longer holds costs only a result its turn does not take.
  struct Found {
    std::string programPath;
    std::string programDir;
    std::optional<std::string> hostPath;
    std::optional<std::string> swapPath;
    bool served = false;
  };
  Found found_;
  // The memory image of the run at work; its buffer is kept for the next.
  std::vector<uint8_t> image_;
};

}  // namespace childrun
