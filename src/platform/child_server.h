#pragma once
// A child server: one child process that stays while many requests are run in it, each as a
// child of its own would have run (the same arguments, environment and terminal), so that a
// program started once serves a whole pass. It is started as ChildProcess starts a child, in a
// session of its own on a pseudo-terminal, with one end of a socket pair as descriptor
// kInheritedFd; the messages and the mark that ends a request's output are in
// child_server_protocol.h. A server that dies, or says what it should not, is ended, and the next
// request starts another.

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

namespace platform {

class ChildServer {
 public:
  ChildServer() = default;
  ~ChildServer();  // a server still running is ended
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  enum class Outcome {
    kServed,   // the request ran in the server (or the server died while it ran)
    kRefused,  // the server could not be started, or the request could not be handed to it
  };
  struct Result {
    Outcome outcome = Outcome::kRefused;
    // As ChildProcess::Wait gives it: the signal that ended the wait, 0 if none.
    int endSignal = 0;
    // The request's exit code as the server's Done gave it; -1 when the request ended without
    // one (the server died or was ended while it ran).
    int exitCode = -1;
    // For a request with membersBack: each member the server sent back, by its index.
    std::vector<std::optional<std::string>> members;
  };

  // Runs request in the server, starting server (its program, arguments and environment) first
  // when none runs; output and idle as ChildProcess::Wait has them. A signal noted by the
  // run-time ends the server, as Wait ends a child. WorkDir is the host directory the server
  // keeps its directory in.
  Result Serve(const ChildRequest& server, const std::string& workDir, const ChildRequest& request,
               const std::function<void(std::string_view)>& output, const std::function<void()>& idle,
               bool membersBack = false);

  // Serve in two halves, so that several servers work at once: Begin hands the request over
  // (starting the server first when none runs) and returns at once; Finish waits for its end as
  // Serve does. Until Finish, nothing the server says is read (it waits when its channel or
  // terminal is full). False from Begin: refused (result set as Serve gives it), no Finish.
  // Without awaitHello a server it starts is not waited for: its hello is, in Finish, and one
  // that never says it has run nothing (exitCode -1, as for a server that died).
  bool Begin(const ChildRequest& server, const std::string& workDir, const ChildRequest& request,
             bool membersBack, Result& result, bool awaitHello = true);
  Result Finish(const std::function<void(std::string_view)>& output, const std::function<void()>& idle);
  // A request begun and not yet finished.
  bool Busy() const { return busy_; }

  // The server ended: SIGTERM to its process group, SIGKILL after a short grace; then the
  // directory it kept is removed, should it still be there.
  void End();
  // End's first half: told to end (its channel closed, SIGTERM), not waited for, so that several
  // servers end side by side; End then waits for it.
  void Stop();
  bool Running() const { return process_ && process_->Running(); }
  // How many servers have started and said hello so far.
  int Starts() const { return starts_; }

 private:
  // Started and said hello: true. Otherwise nothing is left running; endSignal is set when a
  // signal ended the start.
  bool Start(const ChildRequest& server, const std::string& workDir, int& endSignal);
  // Start's halves: the process started with its channel; its hello waited for and judged.
  bool Launch(const ChildRequest& server, const std::string& workDir);
  bool AwaitHello(int& endSignal);
  bool Send(const std::string& message);
  void CloseControl();

  std::unique_ptr<ChildProcess> process_;
  int controlFd_ = -1;
  std::string workDir_;
  std::string keptDirName_;
  int starts_ = 0;
  bool busy_ = false;
  bool helloPending_ = false;
  Result begun_;
};

// True when the program file at hostPath is the one at knownPath: the same file (one of its links,
// hard or symbolic) or a copy of it, byte for byte. A name alone says nothing.
bool IsSameProgramFile(const std::string& hostPath, const std::string& knownPath);

// IsSameProgramFile, judged once for each hostPath while its file stays as it was (device, inode,
// size, modification time): the description pass asks it for every archive.
class SameProgramFileJudge {
 public:
  bool Same(const std::string& hostPath, const std::string& knownPath);

 private:
  struct Judged {
    dev_t device = 0;
    ino_t inode = 0;
    off_t sizeBytes = 0;
    timespec modified{};
    bool same = false;
  };
  std::map<std::string, Judged> judged_;
};

// The program file called name in the directory of the running program's own file, links
// resolved; empty when that cannot be told.
std::string BesideOwnProgramFile(std::string_view name);

}  // namespace platform
