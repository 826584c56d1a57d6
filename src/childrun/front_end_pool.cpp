#include "childrun/front_end_pool.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace childrun {
namespace {

bool SameRequest(const platform::ChildRequest& ahead, const std::string& aheadWorkDir,
                 const platform::ChildRequest& request, const std::string& workDir) {
  return aheadWorkDir == workDir && ahead.hostPath == request.hostPath &&
         ahead.arguments == request.arguments && ahead.environment == request.environment;
}

// The processors the run may use.
int Processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

FrontEndPool::FrontEndPool(Settings settings) : settings_(settings), processors_(Processors()) {}

FrontEndPool::~FrontEndPool() { End(); }

// The front end installed beside the program's own file, links resolved; empty when it has none.
const std::string& FrontEndPool::FrontEndPath() {
  if (!frontEndPath_) frontEndPath_ = platform::BesideOwnProgramFile(kFrontEndProgram);
  return *frontEndPath_;
}

int FrontEndPool::Jobs() const {
  if (settings_.jobs > 0) return std::min(settings_.jobs, kMaxJobs);
  return std::clamp(processors_, 1, kMaxJobs);
}

const platform::ChildRequest& FrontEndPool::ServerRequest(const platform::ChildRequest& request,
                                                          const std::string& workDir) {
  platform::ChildRequest& server = serverRequest_;
  server.hostPath = FrontEndPath();
  server.arguments.resize(2);
  server.arguments[0] = "--serve";
  server.arguments[1] = workDir;
  server.environment = request.environment;
  return server;
}

platform::ChildServer* FrontEndPool::FreeServer() {
  for (const auto& server : servers_)
    if (!server->Busy()) return server.get();
  if (static_cast<int>(servers_.size()) >= Jobs()) return nullptr;
  servers_.push_back(std::make_unique<platform::ChildServer>());
  return servers_.back().get();
}

bool FrontEndPool::IsOwnFrontEnd(const std::string& hostPath) {
  return judge_.Same(hostPath, FrontEndPath());
}

bool FrontEndPool::Serve(const platform::ChildRequest& request, const std::string& workDir,
                         const std::function<void(std::string_view)>& output,
                         const std::function<void()>& idle, int& endSignal, int& exitCode,
                         std::optional<std::string>& memberBytes) {
  if (workDir.empty()) return false;
  // A result that will not be used: its server is ended with whatever it was doing, so that
  // nothing waits for an archive whose turn has passed.
  const auto throwAway = [](Ahead& ahead) { ahead.server->End(); };
  // Asked for ahead: the results of the turns passed over before it are thrown away.
  std::size_t found = 0;
  while (found < ahead_.size() &&
         !SameRequest(ahead_[found].request, ahead_[found].workDir, request, workDir))
    ++found;
  platform::ChildServer::Result result;
  if (found < ahead_.size()) {
    for (; found > 0; --found) {
      throwAway(ahead_.front());
      ahead_.pop_front();
    }
    platform::ChildServer* server = ahead_.front().server;
    ahead_.pop_front();
    // Kept until it is known to be the result: a server that died before its Done (killed while
    // it waited for its turn, say) leaves the archive to a server of its own now, as a server
    // killed between archives does, and what it said is not shown.
    std::string said;
    result = server->Finish([&said](std::string_view bytes) { said += bytes; }, idle);
    if (result.outcome == platform::ChildServer::Outcome::kServed && result.endSignal == 0 &&
        result.exitCode < 0) {
      result = server->Serve(ServerRequest(request, workDir), workDir, request, output, idle, true);
    } else if (!said.empty() && output) {
      output(said);
    }
  } else {
    platform::ChildServer* server = FreeServer();
    if (server == nullptr) {
      // Every server holds a request for a later turn that may never come in this order.
      for (Ahead& ahead : ahead_) throwAway(ahead);
      ahead_.clear();
      server = FreeServer();
    }
    result = server->Serve(ServerRequest(request, workDir), workDir, request, output, idle, true);
  }
  if (result.outcome == platform::ChildServer::Outcome::kRefused) {
    refused_ = true;
    return false;
  }
  endSignal = result.endSignal;
  exitCode = result.exitCode;
  memberBytes = std::nullopt;
  if (!result.members.empty()) memberBytes = std::move(result.members.front());
  return true;
}

bool FrontEndPool::ServeAhead(platform::ChildRequest request, const std::string& workDir) {
  if (workDir.empty() || !WillServe(request.hostPath)) return false;
  // One processor, or --jobs 1: every archive in its turn, as ever.
  if (Jobs() < 2 || AheadInFlight() >= Jobs()) return false;
  platform::ChildServer* server = FreeServer();
  if (server == nullptr) return false;
  platform::ChildServer::Result begun;
  // A server that cannot be started now is left to the turn, which judges it as ever.
  // Started without waiting for its hello, so that the servers of a pass start side by side.
  if (!server->Begin(ServerRequest(request, workDir), workDir, request, true, begun, false)) return false;
  ahead_.push_back({std::move(request), workDir, server});
  return true;
}

void FrontEndPool::EndPass() {
  for (Ahead& ahead : ahead_) ahead.server->Stop();
  for (Ahead& ahead : ahead_) ahead.server->End();
  ahead_.clear();
}

void FrontEndPool::End() {
  ahead_.clear();
  // All told first, so that the run's end waits for the slowest server, not for each in turn.
  for (const auto& server : servers_) server->Stop();
  for (const auto& server : servers_) {
    startsOfEnded_ += server->Starts();
    server->End();
  }
  servers_.clear();
}

int FrontEndPool::ServersStarted() const {
  int starts = startsOfEnded_;
  for (const auto& server : servers_) starts += server->Starts();
  return starts;
}

}  // namespace childrun
