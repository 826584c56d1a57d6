/*
 * Turns a message into one printable line and passes it to a process-wide queue, which tries to
 * write at once and otherwise holds the text for a later Add or the final flush.
 */
#include "platform/stderr_line.h"

#include <unistd.h>

#include "platform/plain_output.h"
#include "platform/terminal.h"

namespace platform {
namespace {

WaitingLines& StandardErrorLines() {
  static WaitingLines lines(STDERR_FILENO);
  return lines;
}

}  // namespace

std::string StderrLineText(std::string_view text) {
  std::string line = "morvelan: ";
  for (const char ch : text) {
    // Where char is signed, a byte from 128 up would be negative and pass for a control character.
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
  StandardErrorLines().Add(StderrLineText(text));
}

void FlushStderrLines() { StandardErrorLines().Flush(); }

void WaitingLines::Add(std::string_view line) {
  if (held_.size() + line.size() > kHeldBytesMax) return;
  held_ += line;
  // Through the same writer as standard output: SIGPIPE held off, a failed write dropped.
  PlainOutput out(fd_);
  // The new line already stands behind the older ones, so one attempt keeps the order; on false
  // everything stays held.
  if (out.WriteIfReady(held_)) held_.clear();
}

void WaitingLines::Flush() {
  if (held_.empty()) return;
  PlainOutput out(fd_);
  out.Write(held_);
  held_.clear();
}

}  // namespace platform
