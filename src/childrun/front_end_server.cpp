#include "childrun/front_end_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "platform/child_server.h"

namespace childrun {
namespace {

// What a program file was when it was judged: a file changed since is judged again.
struct Judged {
  dev_t device = 0;
  ino_t inode = 0;
  off_t sizeBytes = 0;
  timespec modified{};
  bool ownFrontEnd = false;
};

struct Serving {
  bool serve = true;
  // A server that could not be started is not tried again in this run.
  bool refused = false;
  std::optional<std::string> frontEndPath;
  std::map<std::string, Judged> judged;
  platform::ChildServer server;
};

Serving& State() {
  static Serving serving;
  return serving;
}

// The front end installed beside the program's own file, links resolved; empty when it has none.
const std::string& FrontEndPath() {
  Serving& serving = State();
  if (!serving.frontEndPath) {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t slash = self.rfind('/');
    serving.frontEndPath = slash == std::string::npos ? "" : self.substr(0, slash + 1) + kFrontEndProgram;
  }
  return *serving.frontEndPath;
}

bool IsOwnFrontEnd(const std::string& hostPath) {
  const std::string& known = FrontEndPath();
  struct stat st {};
  if (known.empty() || stat(hostPath.c_str(), &st) != 0) return false;
  Judged& judged = State().judged[hostPath];
  if (judged.device != st.st_dev || judged.inode != st.st_ino || judged.sizeBytes != st.st_size ||
      judged.modified.tv_sec != st.st_mtim.tv_sec || judged.modified.tv_nsec != st.st_mtim.tv_nsec) {
    judged = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, platform::IsSameProgramFile(hostPath, known)};
  }
  return judged.ownFrontEnd;
}

}  // namespace

bool WillServe(const std::string& hostPath) {
  const Serving& serving = State();
  return serving.serve && !serving.refused && IsOwnFrontEnd(hostPath);
}

bool ServeFrontEnd(const platform::ChildRequest& request, const std::string& workDir,
                   const std::function<void(std::string_view)>& output, const std::function<void()>& idle,
                   int& endSignal) {
  Serving& serving = State();
  if (workDir.empty()) return false;
  platform::ChildRequest server;
  server.hostPath = FrontEndPath();
  server.arguments = {"--serve", workDir};
  server.environment = request.environment;
  const platform::ChildServer::Result result = serving.server.Serve(server, workDir, request, output, idle);
  if (result.outcome == platform::ChildServer::Outcome::kRefused) {
    serving.refused = true;
    return false;
  }
  endSignal = result.endSignal;
  return true;
}

void EndFrontEndServer() { State().server.End(); }

void SetServeOwnFrontEnd(bool serve) { State().serve = serve; }

int FrontEndServersStarted() { return State().server.Starts(); }

}  // namespace childrun
