#include "childrun/child_run.h"

#include <cassert>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/runtime.h"
#include "platform/text_screen.h"
#include "support/screen_kit.h"

namespace childrun {
namespace {

std::unique_ptr<FrontEndPool> MakeServers(const ChildRunner::Settings& settings) {
  if (settings.makeServers) return settings.makeServers(settings.servers);
  return std::make_unique<FrontEndPool>(settings.servers);
}

}  // namespace

ChildRunner::ChildRunner(support::RunState& run, Settings settings)
    : run_(run), servers_(MakeServers(settings)), swapped_(*servers_, std::move(settings.host)) {}

void ChildRunner::HandTo(support::RunState& run) {
  run.runChild = [this](std::string_view programPath, std::string_view commandLine,
                        std::string_view programHostPath) {
    return Run(programPath, commandLine, programHostPath);
  };
  run.runChildAhead = [this](std::string_view programPath, std::string_view commandLine) {
    return RunAhead(programPath, commandLine);
  };
  run.childPassEnded = [this] { EndPass(); };
}

void ChildRunner::End() {
  servers_->End();
  swapped_.Release();
}

support::RunState::Ahead ChildRunner::RunAhead(std::string_view programPath, std::string_view commandLine) {
  using Ahead = support::RunState::Ahead;
  assert(run_.dos != nullptr);
  if (servers_->Jobs() < 2) return Ahead::kOff;
  if (servers_->AheadInFlight() >= servers_->Jobs()) return Ahead::kFull;
  platform::DosServices& dos = *run_.dos;
  if (found_.programPath != programPath || found_.programDir != run_.programDir ||
      !servers_->AheadInFlight()) {
    found_ = {std::string(programPath), run_.programDir, dos.ToHostPath(programPath),
              dos.ToHostPath(run_.programDir + kSwapFileName), false};
    found_.served = found_.hostPath && found_.swapPath && servers_->WillServe(*found_.hostPath);
  }
  if (!found_.served) return Ahead::kNotServed;
  // Its turn would make no swap file and run nothing: nothing is decoded for it either (its turn
  // still judges for itself, so the last turn's answer is guess enough).
  const std::string swapFilePath = run_.programDir + kSwapFileName;
  const std::optional<bool> lastFit = swapped_.LastFit(swapFilePath, kScreenImageBytes);
  if (!(lastFit ? *lastFit : SwapWouldFit(dos, kScreenImageBytes, swapFilePath))) return Ahead::kFull;
  // The request SwappedRun::Run will build in its turn, byte for byte, or the result is not taken.
  platform::ChildRequest request;
  request.hostPath = *found_.hostPath;
  request.arguments = platform::SplitCommandLine(commandLine);
  request.environment =
      dos.ChildEnvironment(request.arguments, {SwapDirOf(run_.programDir + kSwapFileName, *found_.swapPath)});
  const std::string workDir = found_.swapPath->substr(0, found_.swapPath->rfind('/') + 1);
  return servers_->ServeAhead(std::move(request), workDir) ? Ahead::kBegun : Ahead::kFull;
}

support::ChildRunResult ChildRunner::Run(std::string_view programPath, std::string_view commandLine,
                                         std::string_view programHostPath) {
  assert(run_.dos != nullptr);
  support::ChildRunResult result;
  // No swap store: the child is never started, as when DOS has too little memory for it.
  result.startError = platform::kErrNotEnoughMemory;
  result.exitStatus = -1;
  platform::TextScreen& screen = platform::Screen();
  // The image is the saved screen: a run that never starts puts it back from there as well.
  std::vector<uint8_t>& image = image_;
  EncodeScreenImage(screen, image);
  support::ClearBlock(kWholeScreen.x1, kWholeScreen.y1, kWholeScreen.x2, kWholeScreen.y2,
                      kWholeScreen.attr & 0x0F, kWholeScreen.attr >> 4);

  if (swapped_.Prepare(*run_.dos, static_cast<int32_t>(image.size()), run_.programDir + kSwapFileName)) {
    screen.ClearScreen();
    support::ShowCursor();
    result.startError =
        swapped_.Run(*run_.dos, image, programPath, commandLine, kWholeScreen, programHostPath);
    const ChildEnd& end = swapped_.LastEnd();
    result.exitStatus = end.exitStatus;
    result.memberBack = end.memberBack;
    if (end.memberBytes) result.memberBytes = &*end.memberBytes;
    // The program judged as it was started: no second translation of its path after the run.
    result.frontEnd = end.ownFrontEnd;
    if (end.endSignal != 0) {
      // The run ends here; its last screen is its own, and the exit chain releases the swap file.
      DecodeScreenImage(image, screen);
      platform::HaltBySignal(end.endSignal);
    }
    swapped_.Release();
    screen.ClearScreen();
    support::HideCursor();
    // The screen comes back from what was read back, as the program's memory would.
    DecodeScreenImage(image, screen);
  } else {
    DecodeScreenImage(image, screen);
  }
  return result;
}

}  // namespace childrun
