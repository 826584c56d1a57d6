#include "platform/plain_output.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/retried_io.h"
#include "platform/terminal.h"

namespace platform {
namespace {

// SIGPIPE is held back for the time of a write and a SIGPIPE the write raised is taken away, so
// a reader that went away is only an EPIPE, even in a process that never ignored the signal.
class SigpipeHeldOff {
 public:
  SigpipeHeldOff() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
  }
  ~SigpipeHeldOff() {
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
  sigset_t pipeOnly_{};
  sigset_t previous_{};
  bool wasPending_ = false;
};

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
}

void PlainOutput::EndOfChild() {
  if (!line_.empty() || lineCut_) PassOnLine();
}

void PlainOutput::PassOnLine() {
  line_ += '\n';
  WriteIfReady(line_);
  line_.clear();
  lineCut_ = false;
}

bool PlainOutput::WritableNow(std::size_t sizeBytes) const {
  pollfd ready{fd_, POLLOUT, 0};
  if (poll(&ready, 1, 0) != 1) return false;
  // The reader has gone, or the descriptor is no good: the write fails at once and says why.
  if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
  if ((ready.revents & POLLOUT) == 0) return false;
  struct stat info {};
  if (fstat(fd_, &info) == 0 && S_ISFIFO(info.st_mode)) {
    const int capacityBytes = fcntl(fd_, F_GETPIPE_SZ);
    int queuedBytes = 0;
    if (capacityBytes > 0 && ioctl(fd_, FIONREAD, &queuedBytes) == 0 &&
        static_cast<long>(queuedBytes) + static_cast<long>(sizeBytes) + kFinalScreenRoomBytes > capacityBytes)
      return false;
  }
  return true;
}

void PlainOutput::Write(std::string_view text) { WriteBytes(text, /*wait=*/true); }

bool PlainOutput::WriteIfReady(std::string_view text) {
  if (!WritableNow(text.size())) return false;
  WriteBytes(text, /*wait=*/false);
  return true;
}

void PlainOutput::WriteBytes(std::string_view bytes, bool wait) {
  const SigpipeHeldOff held;
  while (!bytes.empty()) {
    const ssize_t n = WriteRetried(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Output shared with a program that made it non-blocking: the final screen still waits.
      if (!wait) return;
      pollfd ready{fd_, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    NoteFailure(n < 0 ? errno : EIO);
    return;
  }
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
