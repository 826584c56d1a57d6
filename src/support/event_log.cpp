#include "support/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/terminal_glyphs.h"

namespace support {

std::unique_ptr<EventLog> EventLog::Open(const std::string& hostPath, std::string* error) {
  // A FIFO that no process reads would hold a nightly run, and the board's locks, for ever at
  // its open; unread, it fails at once instead (ENXIO). Its writes then block as any pipe's do.
  const int fd = open(hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
  if (fd < 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    if (error) *error = "cannot open log file " + hostPath + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  return std::unique_ptr<EventLog>(new EventLog(fd));
}

EventLog::~EventLog() { close(fd_); }

std::string EventLog::QuoteValue(std::string_view value) {
  bool bare = !value.empty();
  for (unsigned char c : value)
    if (c <= ' ' || c == '"' || c == '\\' || c >= 127) bare = false;
  if (bare) return std::string(value);
  // Backslashes are common in DOS paths; a path with no space or quote stays readable bare.
  bool plainPath = !value.empty();
  for (unsigned char c : value)
    if (c <= ' ' || c == '"' || c >= 127) plainPath = false;
  if (plainPath) return std::string(value);
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < ' ' || c == 127) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c >= 128) {
      out += platform::Cp437ToUtf8(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string EventLog::Format(std::string_view event, const Fields& fields) const {
  std::string line = dryRun_ ? "DRY-RUN " : "";
  line += event;
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    line += QuoteValue(value);
  }
  return line;
}

void EventLog::Write(std::string_view event, const Fields& fields) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  const std::string line = stamp + Format(event, fields) + "\n";
  // One write per line: O_APPEND keeps whole lines together. A log that cannot be written must
  // not stop the maintenance run, so a failure here is not fatal.
  [[maybe_unused]] const ssize_t written = write(fd_, line.data(), line.size());
}

}  // namespace support
