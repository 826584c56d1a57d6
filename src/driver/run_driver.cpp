#include "driver/run_driver.h"

#include <string>
#include <vector>

#include "childrun/child_run.h"
#include "driver/run_loop.h"
#include "lostfiles/lost_file_scan.h"
#include "platform/host_dos.h"
#include "platform/runtime.h"
#include "platform/terminal.h"
#include "platform/text_screen.h"
#include "support/run_state.h"
#include "support/screen_kit.h"
#include "support/text.h"

namespace driver {

void RunMorvelan(int argc, char** argv) {
  platform::StartTerminal();
  platform::InstallSignalHandlers();
  ShowBanner();

  // A mount table that does not parse, or a program path DOS cannot hold, ends the run here,
  // under the banner, before anything is touched.
  auto start = platform::HostDos::Start(argc > 0 ? argv[0] : "");
  if (!start.dos) {
    platform::Screen().WriteConsole(start.error);
    support::ShowCursor();
    platform::Halt(0);
  }
  platform::HostDos& dos = *start.dos;

  support::RunState run;
  run.dos = &dos;
  const std::string programPath = support::Cut(dos.ProgramPath(), 80);
  run.programDir = support::NormaliseDir(support::PathPart(dos, 1, programPath));
  ShowNotice(run.programDir);
  childrun::InitChildRunner(run);
  run.runChild = [&run](std::string_view programFile, std::string_view commandLine) {
    childrun::RunChild(run, programFile, commandLine);
  };

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  RunDriver(run, args, lostfiles::ScanLostFiles);
  // Every orderly end, the failures of the configuration and the selection included.
  platform::Halt(0);
}

}  // namespace driver
