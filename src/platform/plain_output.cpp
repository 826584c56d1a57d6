#include "platform/plain_output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include "platform/retried_io.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// SIGPIPE is held back for the time of a write and a SIGPIPE the write raised is taken away, so
// a reader that went away is only an EPIPE, even in a process that never ignored the signal.
// Nothing is done when the write cannot raise it (needed false).
class SigpipeHeldOff {
 public:
  explicit SigpipeHeldOff(bool needed) : needed_(needed) {
    if (!needed_) return;
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
  }
  ~SigpipeHeldOff() {
    if (!needed_) return;
    if (!wasPending_) {
      const timespec zero{};
      while (sigtimedwait(&pipeOnly_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHeldOff(const SigpipeHeldOff&) = delete;
  SigpipeHeldOff& operator=(const SigpipeHeldOff&) = delete;

 private:
  bool needed_;
  sigset_t pipeOnly_{};
  sigset_t previous_{};
  bool wasPending_ = false;
};

// What one write may hold at most and still reach a pipe whole: no other writer's bytes in it.
constexpr std::size_t kAtomicBytesMax = PIPE_BUF;

constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

bool reported = false;

}  // namespace

void PlainOutput::PassOn(std::string_view bytes) {
  for (const char c : bytes) {
    switch (c) {
      case '\n':
        PassOnLine();
        break;
      case '\r':  // the terminal's own line end, CR LF, and a child's return to the line start
      case '\a':
        break;
      case '\t':
        if (line_.size() < kLineBytesMax) line_ += c;
        break;
      default: {
        const std::string glyph = PlainGlyph(static_cast<uint8_t>(c), charset_);
        if (line_.size() + glyph.size() <= kLineBytesMax) {
          line_ += glyph;
        } else {
          lineCut_ = true;
        }
        break;
      }
    }
  }
  WriteWholeLines();
}

void PlainOutput::EndOfChild() {
  if (!line_.empty() || lineCut_) PassOnLine();
  WriteWholeLines();
}

void PlainOutput::PassOnLine() {
  line_ += '\n';
  lineEnds_.push_back(lines_.size() + line_.size());
  lines_ += line_;
  line_.clear();
  lineCut_ = false;
}

void PlainOutput::WriteWholeLines() {
  if (lines_.empty()) return;
  // Each line is judged as if it went alone: one that has no room is dropped, and a shorter one
  // after it may still go. What goes is written together.
  std::size_t room = RoomNow();
  if (lines_.size() > room) {
    std::string chosen;
    std::vector<std::size_t> chosenEnds;
    std::size_t begin = 0;
    for (const std::size_t end : lineEnds_) {
      if (end - begin <= room) {
        chosen.append(lines_, begin, end - begin);
        chosenEnds.push_back(chosen.size());
        room -= end - begin;
      }
      begin = end;
    }
    lines_.swap(chosen);
    lineEnds_.swap(chosenEnds);
  }
  if (!lines_.empty()) WriteLinePieces();
  lines_.clear();
  lineEnds_.clear();
}

void PlainOutput::WriteLinePieces() {
  const SigpipeHeldOff held(SigpipeMayEnd());
  // In pieces of whole lines that a pipe takes whole, so a reader sees them line by line even
  // with another writer on the same pipe (standard error into it as well).
  const std::string_view text(lines_);
  std::size_t written = 0;
  for (std::size_t i = 0; i < lineEnds_.size(); ++i) {
    const bool last = i + 1 == lineEnds_.size();
    if (last || lineEnds_[i + 1] - written > kAtomicBytesMax) {
      if (!WriteBytes(text.substr(written, lineEnds_[i] - written), /*wait=*/false)) return;
      written = lineEnds_[i];
    }
  }
}

const PlainOutput::FileKind& PlainOutput::Kind() {
  // The kind belongs to the open file description, which nothing can change once it is open; only
  // another file put on the descriptor's number could, and no descriptor this writes to is
  // replaced while it writes (standard output's is settled at start, before the first write).
  if (kind_.known) return kind_;
  kind_.known = true;
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    kind_.mayRaiseSigpipe = true;  // nothing known: every write is guarded
    return kind_;
  }
  const bool devNull = S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
  kind_.alwaysReady = S_ISREG(info.st_mode) || devNull;
  kind_.pipe = S_ISFIFO(info.st_mode);
  // SIGPIPE comes only of a pipe or a socket.
  kind_.mayRaiseSigpipe = kind_.pipe || S_ISSOCK(info.st_mode);
  return kind_;
}

bool PlainOutput::SigpipeMayEnd() {
  if (!Kind().mayRaiseSigpipe) return false;
  // The disposition is asked at each write: the program's start ignores SIGPIPE, but a caller
  // may set it otherwise at any time.
  struct sigaction current {};
  return sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler != SIG_IGN;
}

std::size_t PlainOutput::RoomNow() {
  // A regular file and /dev/null take a write at once: poll would only say so.
  if (Kind().alwaysReady) return kNoLimit;
  pollfd ready{fd_, POLLOUT, 0};
  if (poll(&ready, 1, 0) != 1) return 0;
  // The reader has gone, or the descriptor is no good: the write fails at once and says why.
  if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return kNoLimit;
  if ((ready.revents & POLLOUT) == 0) return 0;
  if (!kind_.pipe) return kNoLimit;
  // Judged as it is now: the reader may have taken some, and anyone may have resized the pipe.
  const int capacityBytes = fcntl(fd_, F_GETPIPE_SZ);
  int queuedBytes = 0;
  if (capacityBytes <= 0 || ioctl(fd_, FIONREAD, &queuedBytes) != 0) return kNoLimit;
  const long roomBytes = static_cast<long>(capacityBytes) - queuedBytes - kFinalScreenRoomBytes;
  return roomBytes > 0 ? static_cast<std::size_t>(roomBytes) : 0;
}

void PlainOutput::Write(std::string_view text) {
  const SigpipeHeldOff held(SigpipeMayEnd());
  WriteBytes(text, /*wait=*/true);
}

bool PlainOutput::WriteIfReady(std::string_view text) {
  if (text.size() > RoomNow()) return false;
  const SigpipeHeldOff held(SigpipeMayEnd());
  WriteBytes(text, /*wait=*/false);
  return true;
}

bool PlainOutput::WriteBytes(std::string_view bytes, bool wait) {
  while (!bytes.empty()) {
    const ssize_t n = WriteRetried(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Output shared with a program that made it non-blocking: the final screen still waits.
      if (!wait) return false;
      pollfd ready{fd_, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    NoteFailure(n < 0 ? errno : EIO);
    return true;
  }
  return true;
}

std::string PlainOutput::FailureNote(std::string_view programName) const {
  if (failure_ == 0) return {};
  std::string note(programName);
  note += ": standard output could not be written: ";
  note += std::strerror(failure_);
  note += '\n';
  return note;
}

PlainOutput& StandardOutput() {
  static PlainOutput output(STDOUT_FILENO);
  return output;
}

void OpenClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number: this one, as every lower one is open by now.
    if (open("/dev/null", O_RDWR) == fd && fd == STDOUT_FILENO) StandardOutput().NoteFailure(EBADF);
  }
}

void PassOnChildOutput(std::string_view bytes) {
  if (!TerminalIsLive()) StandardOutput().PassOn(bytes);
}

void EndOfChildOutput() {
  if (!TerminalIsLive()) StandardOutput().EndOfChild();
}

void ReportUnwrittenOutput() {
  if (reported) return;
  reported = true;
  const std::string note = StandardOutput().FailureNote(program_invocation_short_name);
  if (note.empty()) return;
  PlainOutput error(STDERR_FILENO);
  error.Write(note);
}

}  // namespace platform
