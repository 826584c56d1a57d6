#include "archivers/sandboxed_decode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
#include <new>

#include "archivers/front_end.h"
#include "archivers/test_seams.h"
#include "platform/le_codec.h"
#include "platform/retried_io.h"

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
    const ssize_t written = platform::WriteRetried(resultFd, rest.data(), rest.size());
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
      if (const ArchiverSeams* seams = CurrentArchiverSeams(); seams != nullptr && seams->insideSandbox)
        seams->insideSandbox();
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
    const ssize_t n = platform::ReadRetried(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (take) take(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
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

void Reap(pid_t pid, int* status) {
  platform::RetryInterrupted([&] { return waitpid(pid, status, 0); });
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = platform::WriteRetried(fd, bytes.data(), bytes.size());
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

// Waits for the decoder pid (its own process group) to end, or to close every pipe end it held,
// passing on what it writes to its output pipe and taking its result from the other; ends its
// group; the outcomes. With unreaped, a decoder that closed its pipes is left there to be reaped
// later: its result is whole, and its exit status can add nothing to it.
std::vector<DecodedMember> AwaitDecoder(pid_t pid, int outputFd, int resultFd, bool resultFits,
                                        size_t memberCount, std::vector<pid_t>* unreaped,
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
      if (unreaped != nullptr) {
        unreaped->push_back(pid);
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
  if (atStart != ArchiveKind::kUnknown || static_cast<uint64_t>(st.st_size) <= static_cast<uint64_t>(got))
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
  for (ssize_t n; (n = platform::ReadRetried(answer[0], buffer, sizeof buffer)) != 0 &&
                  bytes.size() <= kLocationAnswerBytes;) {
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

namespace {

// What the zygote answers a job with: the decoder's pid (32-bit LE), 0 when none could be forked,
// and then why (errno, 32-bit LE).
constexpr size_t kZygoteAnswerBytes = 8;
// A job with the descriptors it comes with: the archive, the ends of the output and the result
// pipes the decoder writes, and its tool, opened O_PATH, where its kind has one that was found.
constexpr size_t kJobDescriptors = 4;

// A process forked while they were held (StopSignalsHeld, nested) ends by them as ever.
void UnblockStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signalNumber : kStopSignals) sigaddset(&stops, signalNumber);
  sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// Sends bytes with the descriptors as one message; false when it could not be sent whole.
bool SendWithDescriptors(int socketFd, std::string_view bytes, const std::array<int, kJobDescriptors>& fds) {
  const size_t count = fds.back() >= 0 ? kJobDescriptors : kJobDescriptors - 1;
  iovec data{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kJobDescriptors)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int) * count);
  std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * count);
  const ssize_t sent = platform::RetryInterrupted([&] { return sendmsg(socketFd, &message, MSG_NOSIGNAL); });
  return sent == static_cast<ssize_t>(bytes.size());
}

// Room for the largest job, mapped for one message and unmapped after it: the zygote holds none of
// it when it forks (a megabyte of its pages would be copied into every decoder and torn down at its
// end), and the message fills only the pages it needs.
class JobRoom {
 public:
  JobRoom() {
    void* mapped = mmap(nullptr, kMaxResultBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bytes_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
  }
  ~JobRoom() {
    if (bytes_ != nullptr) munmap(bytes_, kMaxResultBytes);
  }
  JobRoom(const JobRoom&) = delete;
  JobRoom& operator=(const JobRoom&) = delete;
  char* Bytes() const { return bytes_; }

 private:
  char* bytes_;
};

// One message and its descriptors (close-on-exec): all of them, or all but the tool's (-1 then); or
// nullopt: the channel closed (closed set), or a message not whole, whose descriptors are closed.
std::optional<std::string> ReceiveWithDescriptors(int socketFd, std::array<int, kJobDescriptors>& fds,
                                                  bool& closed) {
  const JobRoom room;
  // Without room the message is still taken (and its descriptors), cut short, so not whole.
  char none = 0;
  iovec data{room.Bytes() != nullptr ? room.Bytes() : &none, room.Bytes() != nullptr ? kMaxResultBytes : 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kJobDescriptors)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t got =
      platform::RetryInterrupted([&] { return recvmsg(socketFd, &message, MSG_CMSG_CLOEXEC); });
  closed = got == 0;
  fds.fill(-1);
  size_t count = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); got > 0 && header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < n; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      if (count < kJobDescriptors) {
        fds[count] = fd;
      } else {
        close(fd);
      }
      ++count;
    }
  }
  const bool whole = got > 0 && count + 1 >= kJobDescriptors && count <= kJobDescriptors &&
                     (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
  if (!whole) {
    for (int& fd : fds)
      if (fd >= 0) close(fd);
    fds.fill(-1);
    return std::nullopt;
  }
  return std::string(room.Bytes(), static_cast<size_t>(got));
}

// A decoder from its first step: the stop signals back to their defaults, a process group of its
// own, its standard output and error the output pipe, ended with the process that waits for it,
// nothing held but its archive, its result pipe and the private directory; then its job, in the
// sandbox. A zygote's decoder has the zygote's rules already; one forked by the front end itself
// enters them first (EnterSandbox).
[[noreturn]] void BeDecoder(DecodeJob& job, int outputFd, int resultFd, WorkDir& work, JobDecoder decodeJob) {
  BecomeDecoder(outputFd);
  UnblockStopSignals();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::vector<int> kept = HeldRuleDescriptors();
  kept.insert(kept.end(), {job.rules.archiveFd, job.rules.toolFd, resultFd, work.Fd()});
  CloseAllBut(std::move(kept));
  std::vector<char*> environment;
  UseEnvironment(job.environment, environment);
  job.rules.privateDirFd = work.Fd();
  RunDecoder(
      job.rules, work, job.members.size(), [&](WorkDir& inside) { return decodeJob(job, inside); }, resultFd);
}

std::string ZygoteAnswer(pid_t pid, int why) {
  std::string answer;
  platform::PutLe(answer, static_cast<uint64_t>(std::max<pid_t>(pid, 0)), 4);
  platform::PutLe(answer, static_cast<uint64_t>(why), 4);
  return answer;
}

pid_t CloneAsSibling() {
  return static_cast<pid_t>(syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// A decoder forked ahead of its job, with every rule of the zygote's: it alone reads the
// channel until it has taken one job, tells the zygote so (readyFd), answers the front end with
// its own pid, closes the channel, and becomes that job's decoder. Nothing of an archive is
// known to it before.
[[noreturn]] void BeWaitingDecoder(int channelFd, int readyFd, WorkDir& work, JobDecoder decodeJob) {
  std::array<int, kJobDescriptors> fds{};
  bool closed = false;
  const std::optional<std::string> bytes = ReceiveWithDescriptors(channelFd, fds, closed);
  // The front end closed the channel: the zygote sees this end with no job taken, and ends too.
  if (closed) _exit(kDecoderDone);
  std::optional<DecodeJob> job = bytes ? ParseJob(*bytes) : std::nullopt;
  const bool told = WriteAll(readyFd, "T") && WriteAll(channelFd, ZygoteAnswer(job ? getpid() : 0, EINVAL));
  close(readyFd);
  close(channelFd);
  if (!job || !told) _exit(kDecoderFailed);
  job->rules.archiveFd = fds[0];
  job->rules.toolFd = fds[3];
  BeDecoder(*job, fds[1], fds[2], work, decodeJob);
}

// The zygote: it enters the rules that need nothing of any archive once, then keeps one decoder
// forked ahead of its job (BeWaitingDecoder), as a child of the process that hands the jobs
// (CLONE_PARENT), which waits for it, ends its group and reaps it as it would a decoder of its
// own; once that one has taken its job, the next is forked. It never reads a byte of an archive:
// a job's descriptors reach its decoder alone (the zygote takes a job itself only where it could
// not fork one, to answer why). It ends when the channel closes, and with the process that made
// it.
[[noreturn]] void BeZygote(int channelFd, WorkDir& work, JobDecoder decodeJob) {
  CloseAllBut({channelFd, work.Fd()});
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int signalNumber : kStopSignals) sigaction(signalNumber, &byDefault, nullptr);
  UnblockStopSignals();
  const SandboxResult sandbox = EnterZygoteSandbox(work.Fd());
  // The change of user cleared the signal asked for at the fork.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(kDecoderFailed);
  // Its decoders would only say that they could not enter the sandbox: the front end forks its
  // own, which say why.
  if (!sandbox.ok || !WriteAll(channelFd, "Z")) _exit(kDecoderFailed);
  while (true) {
    int ready[2] = {-1, -1};
    pid_t waiting = -1;
    int why = errno;
    if (pipe2(ready, O_CLOEXEC) == 0) {
      waiting = CloneAsSibling();
      if (waiting == 0) {
        close(ready[0]);
        BeWaitingDecoder(channelFd, ready[1], work, decodeJob);
      }
      why = errno;
      close(ready[1]);
    }
    if (waiting > 0) {
      char taken = 0;
      const ssize_t got = platform::ReadRetried(ready[0], &taken, 1);
      close(ready[0]);
      if (got == 1) continue;
      // It ended with no job taken: the channel closed, or it was killed.
      pollfd channel{channelFd, POLLIN, 0};
      if (poll(&channel, 1, 0) == 1 && (channel.revents & (POLLHUP | POLLERR)) != 0) _exit(kDecoderDone);
      continue;
    }
    if (ready[0] >= 0) close(ready[0]);
    // None could be forked (its user's process limit): the job is answered with why.
    std::array<int, kJobDescriptors> fds{};
    bool closed = false;
    ReceiveWithDescriptors(channelFd, fds, closed);
    if (closed) _exit(kDecoderDone);
    for (const int fd : fds)
      if (fd >= 0) close(fd);
    if (!WriteAll(channelFd, ZygoteAnswer(0, why))) _exit(kDecoderFailed);
  }
}

}  // namespace

DecoderPool::~DecoderPool() {
  EndZygote();
  ReapEnded();
}

void DecoderPool::ReapEnded() {
  for (const pid_t pid : unreaped_) Reap(pid, nullptr);
  unreaped_.clear();
}

void DecoderPool::EndZygote() {
  if (zygote_ <= 0) return;
  close(channel_);
  channel_ = -1;
  // The zygote and the decoder it forked ahead, which waits in its group (and is this process's
  // child): both ended and reaped.
  kill(-zygote_, SIGKILL);
  kill(zygote_, SIGKILL);
  while (platform::RetryInterrupted([&] { return waitpid(-zygote_, nullptr, 0); }) > 0) {
  }
  Reap(zygote_, nullptr);
  zygote_ = -1;
  SetWaitingDecoders({});
}

bool DecoderPool::StartZygote(WorkDir& kept) {
  EndZygote();
  zygoteWork_ = &kept;
  KeepDescriptorsFromDecoders();
  GiveToDecoders(kept);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  // A job with a long environment is still one message.
  const int room = static_cast<int>(kMaxResultBytes);
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  pid_t pid;
  {
    StopSignalsHeld held;
    pid = fork();
    if (pid == 0) {
      close(pair[0]);
      setpgid(0, 0);
      held.Release();
      BeZygote(pair[1], kept, decodeJob_);
    }
    close(pair[1]);
    if (pid < 0) {
      close(pair[0]);
      return false;
    }
    setpgid(pid, pid);
    // A stop ends it with the process.
    SetWaitingDecoders({-pid});
  }
  zygote_ = pid;
  channel_ = pair[0];
  // Its hello says it holds every rule; without one it is gone.
  char hello = 0;
  const ssize_t got = platform::ReadRetried(channel_, &hello, 1);
  if (got != 1 || hello != 'Z') {
    EndZygote();
    return false;
  }
  return true;
}

pid_t DecoderPool::ForkByZygote(const DecodeJob& job, int outputFd, int resultFd, int& why) {
  if (!SendWithDescriptors(channel_, EncodeJob(job),
                           {job.rules.archiveFd, outputFd, resultFd, job.rules.toolFd})) {
    why = errno;
    return -1;
  }
  char answer[kZygoteAnswerBytes];
  const ssize_t got = platform::ReadRetried(channel_, answer, sizeof answer);
  if (got != static_cast<ssize_t>(sizeof answer)) {
    why = EPIPE;
    return -1;
  }
  platform::LeReader in(std::string_view(answer, sizeof answer));
  const pid_t pid = static_cast<pid_t>(in.Le(4));
  why = static_cast<int>(in.Le(4));
  return pid;
}

std::vector<DecodedMember> DecoderPool::Decode(const DecodeJob& job, WorkDir& work,
                                               const std::function<void(std::string_view)>& decoderOutput) {
  ReapEnded();
  const size_t memberCount = job.members.size();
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
  // An upload whose tool must read past its modes (too long to copy, only root may read it) gets
  // a decoder forked here, which keeps the one capability for it; the zygote's hold none.
  const bool readsPastModes = ToolMustReadPastModes(job.rules);
  // The zygote's decoders work in the kept directory it holds open, whichever WorkDir stands for it.
  const bool byZygote =
      !readsPastModes && zygoteWork_ != nullptr && work.IsKept() && WorkDir::Kept() == zygoteWork_;
  pid_t pid = -1;
  int why = 0;
  {
    // From the fork until the front end's handler knows the decoder, a stop must wait: it would
    // leave the decoder running.
    StopSignalsHeld held;
    // A zygote that has gone (killed, or ended by a rule) is made again, once for each archive.
    for (int attempt = 0; byZygote && pid < 0 && attempt < 2; ++attempt) {
      if (zygote_ <= 0 && !StartZygote(work)) break;
      pid = ForkByZygote(job, outputPipe[1], resultPipe[1], why);
      if (pid < 0) EndZygote();
    }
    if (pid <= 0) {
      // A decoder of its own, which enters every rule itself: the front end run for one archive,
      // a server whose zygote cannot be had, or one whose zygote could not fork (its user's
      // process limit, which counts every process of that user: here, as the user who runs the
      // front end, the decoder is forked as it always was, and the limit binds what it starts).
      KeepDescriptorsFromDecoders();
      GiveToDecoders(work);
      pid = fork();
      if (pid == 0) {
        DecodeJob own = job;
        own.rules.toolReadsPastModes = readsPastModes;
        held.Release();
        BeDecoder(own, outputPipe[1], resultPipe[1], work, decodeJob_);
      }
      why = errno;
    }
    close(outputPipe[1]);
    close(resultPipe[1]);
    if (pid <= 0) {
      close(outputPipe[0]);
      close(resultPipe[0]);
      return AllNotRead(memberCount, std::string("its decoder cannot be started: ") + std::strerror(why));
    }
    setpgid(pid, pid);  // also here, so the group exists before anything is sent to it
    SetRunningTool(-pid);
  }
  return AwaitDecoder(pid, outputPipe[0], resultPipe[0], resultFits, memberCount,
                      byZygote ? &unreaped_ : nullptr, decoderOutput);
}

std::optional<ArchiveLocation> DecoderPool::Locate(int fd) { return LocateArchiveApart(fd); }

}  // namespace archivers
