#include "platform/stderr_line.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/terminal.h"

namespace platform {

std::string StderrLineText(std::string_view text) {
  std::string line = "morvelan: ";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 127) {
      static const char kHex[] = "0123456789ABCDEF";
      line += "\\x";
      line += kHex[c >> 4];
      line += kHex[c & 15];
    } else if (c >= 128) {
      line += Cp437ToUtf8(c);
    } else {
      line += ch;
    }
  }
  return line + "\n";
}

void StderrLine(std::string_view text) {
  if (TerminalIsLive()) return;
  const std::string line = StderrLineText(text);
  // A reader that went away must not turn a report into SIGPIPE: the signal is held back for the
  // write and taken away again unless it was pending before.
  sigset_t pipeOnly, previous, pendingBefore;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigpending(&pendingBefore);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  ssize_t written;
  do {
    written = write(STDERR_FILENO, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (!sigismember(&pendingBefore, SIGPIPE)) {
    const timespec zero{};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform
