#pragma once
// Morvelan's own archiver front end, when it is the archiver found, runs in server processes that
// stay for the FILE_ID.DIZ passes of the run and take a request per archive
// (platform::ChildServer), instead of being started once per archive: one, or with run-ahead up
// to Jobs(), each holding one archive's request at a time. Each request runs as the child
// would have run: the same arguments, environment and terminal output; its member comes back as
// bytes rather than as a file. The front end is known by its file, never by its name: the
// program found must be the `morvelan-archiver` beside Morvelan's own program file (links
// resolved), or a copy of it byte for byte. Anything else (a sysop's own program under an
// archiver's name) is started once per archive as ever.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/child_server.h"

namespace childrun {

inline constexpr const char* kFrontEndProgram = "morvelan-archiver";

class FrontEndPool {
 public:
  struct Settings {
    // --jobs: the archives decoded at once; 0 for one per processor the run may use.
    int jobs = 0;
  };
  explicit FrontEndPool(Settings settings);
  virtual ~FrontEndPool();  // the servers are ended
  FrontEndPool(const FrontEndPool&) = delete;
  FrontEndPool& operator=(const FrontEndPool&) = delete;

  // Makes the pool a child runner uses (a FrontEndPool, or a form of it the tests make).
  using Maker = std::function<std::unique_ptr<FrontEndPool>(Settings settings)>;

  // True when a request to run the program at hostPath goes to a server: it is the front end
  // and the front end is served (ServesFrontEnd).
  bool WillServe(const std::string& hostPath) { return ServesFrontEnd() && IsOwnFrontEnd(hostPath); }
  // Whether requests of the front end go to servers: no server has failed to start in this run.
  virtual bool ServesFrontEnd() const { return !refused_; }

  // True when the program file at hostPath is Morvelan's own front end, served or not: its exit
  // code then names the outcome of its archive.
  bool IsOwnFrontEnd(const std::string& hostPath);

  // Runs the request in a server: true, with endSignal as ChildProcess::Wait gives it and
  // exitCode as the server's Done gave it (-1 for none). False when no server could take it (it
  // could not be started): the request must then run as a child of its own. WorkDir is the host
  // directory the front end places members in (ProgramDir), the only one the server may write
  // to. The member is not placed there: its bytes come back in memberBytes (nullopt when it was
  // not placed). A request handed over ahead (ServeAhead) that is the same in every byte is not
  // run again: its result is taken, its output given to output now; those handed over before it
  // are thrown away, their servers ended.
  bool Serve(const platform::ChildRequest& request, const std::string& workDir,
             const std::function<void(std::string_view)>& output, const std::function<void()>& idle,
             int& endSignal, int& exitCode, std::optional<std::string>& memberBytes);

  // Run-ahead: hands request (as Serve would be given it, in a later turn) to a server of its
  // own now, so that up to Jobs() archives are decoded at once while the program takes the
  // results in turn. Nothing of it is seen until its turn. False, and nothing begun, when it
  // would not be served, Jobs() is 1, or that many are in flight already.
  bool ServeAhead(platform::ChildRequest request, const std::string& workDir);
  int AheadInFlight() const { return static_cast<int>(ahead_.size()); }

  // The end of a pass: what was handed over ahead and not taken is thrown away with its
  // servers; the servers that wait stay for the next pass (another area's), so that each is
  // started once a run rather than once an area.
  void EndPass();
  // Ends the servers, if any run, with what they hold: at the end of the run.
  void End();

  // The archives decoded at once: --jobs, or one per processor, at most kMaxJobs.
  int Jobs() const;
  // The servers started so far in the run.
  int ServersStarted() const;

  // As root every decoder, the ones waiting beside them and their tools share the decoders'
  // user's process limit.
  static constexpr int kMaxJobs = 12;

 private:
  // A request handed to a server ahead of its turn, in the order of the turns.
  struct Ahead {
    platform::ChildRequest request;
    std::string workDir;
    platform::ChildServer* server = nullptr;
  };

  const std::string& FrontEndPath();
  // The server's own start for a request; the one object is filled afresh each time, so its
  // memory serves every request of the run.
  const platform::ChildRequest& ServerRequest(const platform::ChildRequest& request,
                                              const std::string& workDir);
  platform::ChildServer* FreeServer();

  Settings settings_;
  platform::ChildRequest serverRequest_;
  // Asked once, when the pool is made.
  int processors_ = 1;
  // A server that could not be started is not tried again in this run.
  bool refused_ = false;
  std::optional<std::string> frontEndPath_;
  platform::SameProgramFileJudge judge_;
  // The first serves the requests no one asked for ahead; the others are made as run-ahead
  // needs them, up to Jobs() in all.
  std::vector<std::unique_ptr<platform::ChildServer>> servers_;
  std::deque<Ahead> ahead_;
  int startsOfEnded_ = 0;
};

}  // namespace childrun
