#include "archivers/sandboxed_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <new>

#include "archivers/front_end.h"
#include "platform/le_codec.h"

namespace archivers {
namespace {

// The decoder's outcomes, as it writes them to its result pipe before it ends:
//   "MVD1", member count (32-bit LE), then per member: exit code (8), kept (8), text length
//   (32-bit LE), the text.
constexpr char kResultMagic[4] = {'M', 'V', 'D', '1'};
constexpr size_t kMaxTextBytes = 4096;
constexpr size_t kMaxResultBytes = 1 << 20;

// Exit codes of the decoder process.
constexpr int kDecoderDone = 0;
constexpr int kDecoderOutOfMemory = 3;
constexpr int kDecoderFailed = 4;

constexpr int kStopSignals[3] = {SIGTERM, SIGHUP, SIGINT};

bool WriteResult(int resultFd, const std::vector<DecodedMember>& members) {
  std::string bytes(kResultMagic, sizeof kResultMagic);
  platform::PutLe(bytes, members.size(), 4);
  for (const DecodedMember& member : members) {
    const std::string text = member.text.substr(0, kMaxTextBytes);
    bytes.push_back(static_cast<char>(member.exitCode));
    bytes.push_back(member.kept ? 1 : 0);
    platform::PutText(bytes, text);
  }
  // More than the pipe holds would never be taken.
  if (bytes.size() > kMaxResultBytes) return false;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t written = write(resultFd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    rest.remove_prefix(static_cast<size_t>(written));
  }
  return rest.empty();
}

// What the decoder wrote, read as untrusted: false unless it is whole and well formed.
bool ParseResult(const std::string& bytes, size_t memberCount, std::vector<DecodedMember>& members) {
  platform::LeReader in(bytes);
  if (in.Take(4) != std::string_view(kResultMagic, sizeof kResultMagic) || in.Le(4) != memberCount)
    return false;
  for (size_t i = 0; i < memberCount; ++i) {
    DecodedMember member;
    member.exitCode = static_cast<uint8_t>(in.Le(1));
    member.kept = in.Le(1) == 1;
    const uint64_t length = in.Le(4);
    if (!in.Sound() || !platform::IsDecoderExitCode(member.exitCode) || length > kMaxTextBytes) return false;
    member.text = std::string(in.Take(static_cast<size_t>(length)));
    if (!in.Sound()) return false;
    members.push_back(std::move(member));
  }
  return in.AtEnd();
}

// First steps of a forked decoder: the stop signals back to their defaults, a process group of
// its own (so it is ended with all it starts), its standard output and error the output pipe.
void BecomeDecoder(int outputFd) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signalNumber : kStopSignals) sigaction(signalNumber, &byDefault, nullptr);
  setpgid(0, 0);
  if (dup2(outputFd, STDOUT_FILENO) < 0 || dup2(outputFd, STDERR_FILENO) < 0) _exit(kDecoderFailed);
}

// A decoder keeps no descriptor of the process it was forked from but those it is handed: not
// the server's channel to the program (a decoder, or its tool, that wrote there could answer
// for the server), nor anything else the front end holds open.
void CloseAllBut(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned from = STDERR_FILENO + 1;
  const auto closeUpTo = [&](unsigned last) {
    if (from > last) return;
    if (close_range(from, last, 0) != 0) {
      // A kernel or container without close_range: one by one, as far as descriptors go.
      const long most = sysconf(_SC_OPEN_MAX);
      const unsigned end = std::min(last, most > 0 && most < 65536 ? static_cast<unsigned>(most) : 65536u);
      for (unsigned fd = from; fd <= end; ++fd) close(static_cast<int>(fd));
    }
  };
  for (const int fd : kept) {
    if (fd <= STDERR_FILENO) continue;
    if (static_cast<unsigned>(fd) > from) closeUpTo(static_cast<unsigned>(fd) - 1);
    from = std::max(from, static_cast<unsigned>(fd) + 1);
  }
  closeUpTo(~0u);
}

std::vector<DecodedMember> AllNotRead(size_t memberCount, const std::string& reason,
                                      int exitCode = kExitDecoderFailed) {
  return std::vector<DecodedMember>(memberCount, DecodedMember{"not read: " + reason, exitCode});
}

// The exit code for a decoder that did not finish, as WhyNotRead words it.
int NotReadCode(int status) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return kExitDecoderBrokeRule;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kDecoderOutOfMemory) return kExitDecoderOutOfMemory;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return kExitDecoderOutOfTime;
  return kExitDecoderFailed;
}

// The reason a decoder that did not finish is given.
std::string WhyNotRead(int status) {
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) return "its decoder broke a rule of the sandbox";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kDecoderOutOfMemory) return "its decoder ran out of memory";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) return "its decoder ran out of processor time";
  if (WIFSIGNALED(status)) {
    const char* name = sigabbrev_np(WTERMSIG(status));
    return std::string("its decoder was ended by SIG") + (name != nullptr ? name : "?");
  }
  return "its decoder failed";
}

[[noreturn]] void RunDecoder(const SandboxRules& rules, WorkDir& work, size_t memberCount,
                             const DecodeFunction& decode, int resultFd) {
  int code = kDecoderFailed;
  try {
    const SandboxResult sandbox = EnterSandbox(rules);
    std::vector<DecodedMember> members;
    if (!sandbox.ok) {
      members = AllNotRead(memberCount, "its sandbox cannot be set up: " + sandbox.error);
    } else {
      if (const SandboxSeams& seams = CurrentSandboxSeams(); seams.insideSandbox) seams.insideSandbox();
      members = decode(work);
    }
    if (members.size() == memberCount && WriteResult(resultFd, members)) {
      code = kDecoderDone;
      // Every end of both pipes closed tells the waiter the result is whole, before the process's
      // own end (which takes as long again) has come.
      close(resultFd);
      close(STDOUT_FILENO);
      close(STDERR_FILENO);
    }
  } catch (const std::bad_alloc&) {
    code = kDecoderOutOfMemory;
  } catch (...) {
    code = kDecoderFailed;
  }
  // No exit handlers: they belong to the front end, and a sanitizer's leak check would trace.
  _exit(code);
}

// Reads what is in a pipe now, up to its end or until it would block, handing it to take; false
// at its end.
bool TakeFromPipe(int fd, const std::function<void(std::string_view)>& take) {
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (take) take(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// How the wait for a decoder ended.
enum class Waited {
  kEnded,        // the process has ended (not reaped)
  kPipesClosed,  // it closed every pipe end it held, and nothing it started holds one
  kOutOfTime,    // it was still at work when its time was up
  kLost,
};

int MillisecondsLeft(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t left = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
  return static_cast<int>(std::clamp<int64_t>(left, 0, 60 * 60 * 1000));
}

// Until the decoder has ended (not reaped), or until both pipes are at their end, taking what it
// writes to the first watched pipes; the result pipe, when it is not watched, is looked at once
// the output pipe is at its end.
Waited WaitTakingPipes(pid_t pid, const std::array<int, 2>& fds,
                       const std::array<std::function<void(std::string_view)>, 2>& takes, int watched) {
  for (const int fd : fds) fcntl(fd, F_SETFL, O_NONBLOCK);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(DecoderSeconds());
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  std::array<bool, 2> open{true, true};
  Waited result = Waited::kEnded;
  while (true) {
    if (!open[0] && (!open[1] || (watched < 2 && !TakeFromPipe(fds[1], takes[1])))) {
      result = Waited::kPipesClosed;
      break;
    }
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    if (waited < 0 && errno != EINTR) {
      result = Waited::kLost;
      break;
    }
    if (waited == 0 && info.si_pid == pid) break;
    std::array<pollfd, 3> polled{};
    std::array<int, 3> which{};
    nfds_t count = 0;
    for (int i = 0; i < watched; ++i) {
      if (!open[i]) continue;
      which[count] = i;
      polled[count++] = pollfd{fds[i], POLLIN, 0};
    }
    if (pidFd >= 0) {
      which[count] = -1;
      polled[count++] = pollfd{pidFd, POLLIN, 0};
    }
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
      result = Waited::kOutOfTime;
      break;
    }
    // Without a pidfd, the decoder's end is looked for this often.
    if (poll(polled.data(), count, pidFd >= 0 ? left : std::min(left, 20)) < 0 && errno != EINTR) {
      result = Waited::kLost;
      break;
    }
    for (nfds_t i = 0; i < count; ++i)
      if (which[i] >= 0 && polled[i].revents != 0)
        open[which[i]] = TakeFromPipe(fds[which[i]], takes[which[i]]);
  }
  if (pidFd >= 0) close(pidFd);
  return result;
}

// A decoder's tool runs as the same user as the process that forked the decoder: this process's
// pipes (and a server's channel) are not to be reopened through /proc/<pid>/fd, which only a
// process that may be traced allows.
void KeepDescriptorsFromDecoders() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

// A decoder that runs as a user of its own (as root: PrepareDecoderUser) writes the private
// directory as that user. It stays mode 0700; only the one who forks decoders places from it.
void GiveToDecoders(const WorkDir& work) {
  PrepareDecoderUser();
  uid_t uid = 0;
  gid_t gid = 0;
  // Should the change fail, the decoder's writes there fail, and its members' outcomes say so.
  if (DecoderUserIds(uid, gid) && fchown(work.Fd(), uid, gid) != 0) {
  }
}

// A result pipe that holds the largest result need not be watched: the decoder cannot block on
// it, and is waited for alone, one wake-up less for every archive.
bool ResultPipeHoldsAll(int fd) { return fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kMaxResultBytes)) >= 0; }

constexpr char kJobMagic[4] = {'M', 'V', 'J', '1'};
// What the search after a self-extractor answers: the kind (8) and the offset (64-bit LE), or
// nothing for a file it could not read.
constexpr size_t kLocationAnswerBytes = 1 + 8;

// A decoder forked ahead of its job (PrepareDecoder): it waits on the job pipe.
struct Prepared {
  pid_t pid = -1;
  int jobFd = -1;
  int outputFd = -1;
  int resultFd = -1;
  bool resultFits = false;
};
// Oldest first. Two, so that the one a job is handed to has had a whole archive's turn for the
// rules it takes ahead, which take longer than the program's turn between two archives.
std::deque<Prepared> prepared;

void ClosePrepared(Prepared& decoder) {
  for (int* fd : {&decoder.jobFd, &decoder.outputFd, &decoder.resultFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  decoder.pid = -1;
}

void Reap(pid_t pid, int* status) {
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// The stop handler's list, after every change to the queue.
void TellWaiting() {
  std::vector<pid_t> groups;
  for (const Prepared& decoder : prepared) groups.push_back(-decoder.pid);
  SetWaitingDecoders(groups);
}

void EndPrepared(Prepared& decoder) {
  kill(-decoder.pid, SIGKILL);
  kill(decoder.pid, SIGKILL);
  Reap(decoder.pid, nullptr);
  ClosePrepared(decoder);
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kStopSignals) sigaddset(&held, signalNumber);
    sigprocmask(SIG_BLOCK, &held, &saved_);
  }
  ~StopSignalsHeld() { Release(); }
  void Release() {
    if (released_) return;
    released_ = true;
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t saved_;
  bool released_ = false;
};

// Decoders that closed their pipes and were ended, not yet reaped (the front end's server reaps
// them when it next forks, or at its end).
std::vector<pid_t> unreaped;

// Waits for the decoder pid (its own process group) to end, or to close every pipe end it held,
// passing on what it writes to its output pipe and taking its result from the other; ends its
// group; the outcomes. With reapLater, a decoder that closed its pipes is left to
// ReapEndedDecoders: its result is whole, and its exit status can add nothing to it.
std::vector<DecodedMember> AwaitDecoder(pid_t pid, int outputFd, int resultFd, bool resultFits,
                                        size_t memberCount, bool reapLater,
                                        const std::function<void(std::string_view)>& decoderOutput) {
  std::string result;
  bool resultTooLong = false;
  const std::array<std::function<void(std::string_view)>, 2> takes{
      decoderOutput, [&](std::string_view bytes) {
        if (result.size() + bytes.size() > kMaxResultBytes) resultTooLong = true;
        if (!resultTooLong) result += bytes;
      }};
  const std::array<int, 2> pipes{outputFd, resultFd};
  // The decoder is waited for but not yet reaped, so its group cannot have been taken by another
  // process when whatever it started and left is ended with it.
  const Waited waited = WaitTakingPipes(pid, pipes, takes, resultFits ? 1 : 2);
  kill(-pid, SIGKILL);
  SetRunningTool(0);
  int status = 0;
  const bool reaped = waited != Waited::kPipesClosed;
  if (reaped) Reap(pid, &status);
  // Whatever the group wrote before it was ended; nothing writes to the pipes any more.
  for (int i = 0; i < 2; ++i) {
    TakeFromPipe(pipes[i], takes[i]);
    close(pipes[i]);
  }
  if (waited == Waited::kLost) return AllNotRead(memberCount, "its decoder was lost");
  if (waited == Waited::kOutOfTime) return AllNotRead(memberCount, kOutOfTimeReason, kExitDecoderTimedOut);
  std::vector<DecodedMember> members;
  const bool whole = !resultTooLong && ParseResult(result, memberCount, members);
  if (!reaped) {
    // Pipes are closed by a decoder only after its whole result; anything else was its end,
    // whose status (set before its descriptors were closed) says why.
    if (whole) {
      if (reapLater) {
        unreaped.push_back(pid);
      } else {
        Reap(pid, nullptr);
      }
      return members;
    }
    Reap(pid, &status);
  } else if (whole && WIFEXITED(status) && WEXITSTATUS(status) == kDecoderDone) {
    return members;
  }
  return AllNotRead(memberCount, WhyNotRead(status), NotReadCode(status));
}

void ReapEndedDecoders() {
  for (const pid_t pid : unreaped) Reap(pid, nullptr);
  unreaped.clear();
}

}  // namespace

std::string KeptName(size_t index) { return "member-" + std::to_string(index); }

unsigned DecoderSeconds() {
  const char* given = std::getenv("MORVELAN_DECODER_SECONDS");
  if (given == nullptr || *given == '\0') return kDefaultDecoderSeconds;
  char* end = nullptr;
  const unsigned long seconds = std::strtoul(given, &end, 10);
  if (*end != '\0' || seconds == 0 || seconds > 24 * 60 * 60) return kDefaultDecoderSeconds;
  return static_cast<unsigned>(seconds);
}

void UseEnvironment(std::vector<std::string>& entries, std::vector<char*>& pointers) {
  pointers.clear();
  for (std::string& entry : entries)
    if (entry.find('=') != std::string::npos) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  environ = pointers.data();
}

std::vector<DecodedMember> DecodeSandboxed(const SandboxRules& rules, WorkDir& work, size_t memberCount,
                                           const DecodeFunction& decode,
                                           const std::function<void(std::string_view)>& decoderOutput) {
  if (CurrentSandboxSeams().decodeInProcess) {
    std::vector<DecodedMember> members = decode(work);
    return members.size() == memberCount ? members : AllNotRead(memberCount, "its decoder failed");
  }
  // What the decoder and whatever it starts write to their standard output and error comes
  // through a pipe, so the caller says it in its place among its own lines; the outcomes come
  // through another, which only the decoder holds (close-on-exec keeps it from its tool).
  int outputPipe[2] = {-1, -1};
  int resultPipe[2] = {-1, -1};
  if (pipe2(outputPipe, O_CLOEXEC) != 0 || pipe2(resultPipe, O_CLOEXEC) != 0) {
    const std::string reason = std::string("its decoder cannot be started: ") + std::strerror(errno);
    for (const int fd : {outputPipe[0], outputPipe[1], resultPipe[0], resultPipe[1]})
      if (fd >= 0) close(fd);
    return AllNotRead(memberCount, reason);
  }
  const bool resultFits = ResultPipeHoldsAll(resultPipe[0]);
  KeepDescriptorsFromDecoders();
  GiveToDecoders(work);
  pid_t pid;
  {
    // From the fork until the front end's handler knows the decoder, a stop must wait: it would
    // leave the decoder running.
    StopSignalsHeld held;
    pid = fork();
    if (pid == 0) {
      BecomeDecoder(outputPipe[1]);
      CloseAllBut({resultPipe[1], work.Fd()});
      held.Release();
      RunDecoder(rules, work, memberCount, decode, resultPipe[1]);
    }
    close(outputPipe[1]);
    close(resultPipe[1]);
    if (pid < 0) {
      close(outputPipe[0]);
      close(resultPipe[0]);
      return AllNotRead(memberCount, std::string("its decoder cannot be started: ") + std::strerror(errno));
    }
    setpgid(pid, pid);  // also here, so the group exists before anything is sent to it
    SetRunningTool(-pid);
  }
  return AwaitDecoder(pid, outputPipe[0], resultPipe[0], resultFits, memberCount, false, decoderOutput);
}

std::string EncodeJob(const DecodeJob& job) {
  std::string bytes(kJobMagic, sizeof kJobMagic);
  bytes.push_back(static_cast<char>(job.location.kind));
  platform::PutLe(bytes, job.location.offsetBytes, 8);
  for (const std::string* text :
       {&job.rules.archivePath, &job.rules.toolName, &job.rules.toolPath, &job.rules.toolInterpreter})
    platform::PutText(bytes, *text);
  platform::PutTexts(bytes, job.members);
  platform::PutTexts(bytes, job.environment);
  return bytes;
}

std::optional<DecodeJob> ParseJob(std::string_view bytes) {
  platform::LeReader in(bytes);
  if (in.Take(4) != std::string_view(kJobMagic, sizeof kJobMagic)) return std::nullopt;
  DecodeJob job;
  const std::optional<ArchiveKind> kind = platform::KindOfNumber(in.Le(1));
  if (!kind) return std::nullopt;
  job.location.kind = *kind;
  job.location.offsetBytes = in.Le(8);
  job.rules.archivePath = in.Text();
  job.rules.toolName = in.Text();
  job.rules.toolPath = in.Text();
  job.rules.toolInterpreter = in.Text();
  job.members = in.Texts();
  job.environment = in.Texts();
  if (!in.Sound() || !in.AtEnd()) return std::nullopt;
  return job;
}

std::optional<ArchiveLocation> LocateArchiveApart(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::array<uint8_t, kSignatureBytes> head{};
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got < 0) return std::nullopt;
  const ArchiveKind atStart =
      KindOfSignature(std::span<const uint8_t>(head.data(), static_cast<size_t>(got)));
  if (atStart != ArchiveKind::kUnknown || static_cast<uint64_t>(st.st_size) <= static_cast<uint64_t>(got) ||
      CurrentSandboxSeams().decodeInProcess)
    return LocateArchive(fd);
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) return std::nullopt;
  KeepDescriptorsFromDecoders();
  PrepareDecoderUser();
  pid_t pid;
  {
    StopSignalsHeld held;
    pid = fork();
    if (pid == 0) {
      CloseAllBut({fd, answer[1]});
      held.Release();
      std::string bytes;
      if (EnterBytesSandbox().ok) {
        if (const std::optional<ArchiveLocation> location = LocateArchive(fd)) {
          bytes.push_back(static_cast<char>(location->kind));
          platform::PutLe(bytes, location->offsetBytes, 8);
        }
      }
      _exit(WriteAll(answer[1], bytes) ? kDecoderDone : kDecoderFailed);
    }
    close(answer[1]);
    if (pid < 0) {
      close(answer[0]);
      return std::nullopt;
    }
    SetRunningTool(pid);
  }
  std::string bytes;
  char buffer[16];
  for (ssize_t n;
       (n = read(answer[0], buffer, sizeof buffer)) != 0 && bytes.size() <= kLocationAnswerBytes;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(answer[0]);
  kill(pid, SIGKILL);
  Reap(pid, nullptr);
  SetRunningTool(0);
  platform::LeReader in(bytes);
  const std::optional<ArchiveKind> kind = platform::KindOfNumber(in.Le(1));
  const uint64_t offset = in.Le(8);
  if (!in.Sound() || !in.AtEnd() || !kind) return std::nullopt;
  return ArchiveLocation{*kind, offset};
}

void DropPreparedDecoder() {
  ReapEndedDecoders();
  while (!prepared.empty()) {
    EndPrepared(prepared.front());
    prepared.pop_front();
    TellWaiting();
  }
}

namespace {

// One more decoder in the queue; false when none could be forked.
bool PrepareOneDecoder(WorkDir& kept, JobDecoder decodeJob) {
  int outputPipe[2] = {-1, -1};
  int resultPipe[2] = {-1, -1};
  int jobPipe[2] = {-1, -1};
  if (pipe2(outputPipe, O_CLOEXEC) != 0 || pipe2(resultPipe, O_CLOEXEC) != 0 ||
      pipe2(jobPipe, O_CLOEXEC) != 0) {
    for (const int fd : {outputPipe[0], outputPipe[1], resultPipe[0], resultPipe[1], jobPipe[0], jobPipe[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  const bool resultFits = ResultPipeHoldsAll(resultPipe[0]);
  pid_t pid;
  {
    StopSignalsHeld held;
    pid = fork();
    if (pid == 0) {
      BecomeDecoder(outputPipe[1]);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      CloseAllBut({jobPipe[0], resultPipe[1], kept.Fd()});
      held.Release();
      // What needs nothing of the archive is done while nobody waits; a failure is reported with
      // the job's members.
      EnterSandboxAhead(kept.Fd());
      kept.PrepareOutput();
      // Nothing of the archive is known until the job comes, whole, and the pipe is closed.
      std::string bytes;
      char buffer[4096];
      for (ssize_t n; (n = read(jobPipe[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() > kMaxResultBytes) _exit(kDecoderFailed);
        bytes.append(buffer, static_cast<size_t>(n));
      }
      close(jobPipe[0]);
      std::optional<DecodeJob> job = ParseJob(bytes);
      if (!job) _exit(kDecoderFailed);
      std::vector<char*> environment;
      UseEnvironment(job->environment, environment);
      job->rules.privateDirFd = kept.Fd();
      RunDecoder(
          job->rules, kept, job->members.size(), [&](WorkDir& work) { return decodeJob(*job, work); },
          resultPipe[1]);
    }
    for (const int fd : {outputPipe[1], resultPipe[1], jobPipe[0]}) close(fd);
    if (pid < 0) {
      for (const int fd : {outputPipe[0], resultPipe[0], jobPipe[1]}) close(fd);
      return false;
    }
    setpgid(pid, pid);
    // A stop while it waits ends it with the process.
    prepared.push_back({pid, jobPipe[1], outputPipe[0], resultPipe[0], resultFits});
    TellWaiting();
  }
  return true;
}

}  // namespace

void PrepareDecoder(WorkDir& kept, JobDecoder decodeJob) {
  ReapEndedDecoders();
  if (CurrentSandboxSeams().decodeInProcess) return;
  KeepDescriptorsFromDecoders();
  GiveToDecoders(kept);
  while (prepared.size() < kMaxWaitingDecoders && PrepareOneDecoder(kept, decodeJob)) {
  }
}

std::vector<DecodedMember> DecodeJobSandboxed(const DecodeJob& job, WorkDir& work, JobDecoder decodeJob,
                                              const std::function<void(std::string_view)>& decoderOutput) {
  const size_t memberCount = job.members.size();
  while (!prepared.empty() && work.IsKept()) {
    Prepared taken = prepared.front();
    // Known to the stop handler as the running one before it leaves the waiting ones' list.
    SetRunningTool(-taken.pid);
    prepared.pop_front();
    TellWaiting();
    const bool handed = WriteAll(taken.jobFd, EncodeJob(job));
    close(taken.jobFd);
    taken.jobFd = -1;
    if (handed) {
      return AwaitDecoder(taken.pid, taken.outputFd, taken.resultFd, taken.resultFits, memberCount, true,
                          decoderOutput);
    }
    // It has gone (killed while it waited): the next one, or a decoder of its own.
    EndPrepared(taken);
    SetRunningTool(0);
  }
  return DecodeSandboxed(
      job.rules, work, memberCount, [&](WorkDir& inside) { return decodeJob(job, inside); }, decoderOutput);
}

}  // namespace archivers
