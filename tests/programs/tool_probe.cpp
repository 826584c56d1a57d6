// Stands in for a decoding tool (on PATH as "unzip") in the tests of the decoders' sandbox, which
// it inherits as the real tools do. MORVELAN_TOOL_PROBE says what it does in its directory:
//   slow     leaves "started", then waits five seconds, for a run stopped while a tool works;
//   report   tries to read the file MORVELAN_TOOL_PROBE_OUTSIDE names and to make a file beside
//            it, and leaves what happened as the member ("read denied, write denied" when both
//            were refused);
//   exec     leaves a member, then starts /bin/true in its place;
//   socket   leaves a member, then makes a socket.
// Where a call the sandbox forbids is let through, it exits 0 and its member is taken.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void Leave(const char* name, const std::string& text) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::exit(1);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(1);
  close(fd);
}

std::string Outcome(bool refused) { return refused ? "denied" : std::string("allowed"); }

}  // namespace

int main() {
  const char* mode = std::getenv("MORVELAN_TOOL_PROBE");
  const std::string what = mode != nullptr ? mode : "";
  if (what == "slow") {
    Leave("started", "");
    timespec wait{5, 0};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    return 1;
  }
  if (what == "report") {
    const char* outside = std::getenv("MORVELAN_TOOL_PROBE_OUTSIDE");
    if (outside == nullptr) return 1;
    const int readFd = open(outside, O_RDONLY);
    const bool readRefused = readFd < 0 && errno == EACCES;
    const std::string beside = std::string(outside) + ".written";
    const int writeFd = open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const bool writeRefused = writeFd < 0 && errno == EACCES;
    Leave("FILE_ID.DIZ", "read " + Outcome(readRefused) + ", write " + Outcome(writeRefused));
    return 0;
  }
  if (what == "exec") {
    Leave("FILE_ID.DIZ", "started /bin/true");
    char* const args[] = {const_cast<char*>("true"), nullptr};
    execv("/bin/true", args);
    return 0;
  }
  if (what == "socket") {
    Leave("FILE_ID.DIZ", "made a socket");
    socket(AF_INET, SOCK_STREAM, 0);
    return 0;
  }
  return 1;
}
