// Stands in for a decoding tool (on PATH as "unzip") in the tests of the decoders' sandbox, which
// it inherits as the real tools do. MORVELAN_TOOL_PROBE says what it does in its directory:
//   slow     leaves "started", then waits five seconds, for a run stopped while a tool works;
//   report   tries to read the file MORVELAN_TOOL_PROBE_OUTSIDE names, to make a file beside
//            it and to change its mode and times, and leaves what happened as the member ("read
//            denied, write denied, metadata denied" when all were refused);
//   capabilities  leaves its capability sets as the member, as /proc/self/status names them
//            ("CapInh 0000000000000000" and so on, a line each), which it cannot read there;
//   descriptors  leaves the descriptors it was started with beyond the standard three as the
//            member ("descriptors: none", or "descriptors: 3 socket, ..." by number and kind);
//   exec     leaves a member, then starts /bin/true in its place;
//   socket   leaves a member, then makes a socket;
//   crash    ends by SIGSEGV;
//   hang     leaves "started" holding its pid, then waits until it is killed;
//   memory   takes address space until it is refused (the sandbox's limit), then exits 1; let
//            through 64 GiB, it leaves a member that says so.
//   racer    forks up to 100 children that swap the decoder's kept member with a link to the file
//            MORVELAN_TOOL_PROBE_OUTSIDE names (RENAME_EXCHANGE, until they are ended), then
//            leaves "the member, N racers" and exits 0;
//   prlimit  sets a processor-time limit of one second on the process MORVELAN_TOOL_PROBE_PID
//            names and on its parent, and leaves "prlimit allowed" when either was let through;
//   sleep    sleeps 30 s without using processor time, then leaves a member;
//   forks    forks up to 300 children that wait, and leaves "forks N" (those that succeeded);
//   reopen   opens each descriptor of its parent through /proc for writing, and leaves
//            "reopened N" (the pipes it got);
//   litter   leaves an 80-level tree of directories named like the decoder's kept member, with a
//            file at its foot, and a member;
//   archive  reads the first two bytes of the archive it was given (../archive.zip) and leaves
//            "archive: " and them, or "archive: unreadable";
//   ids      leaves "uid U gid G groups N" (its real user and group, and how many groups it has);
//   bigfile  raises its file-size limit as far as it may and gives a file 100 MiB (fallocate),
//            and leaves "bigfile: 100 MiB" or, refused, "bigfile: no".
//   fill     raises its file-size limit as far as it may and writes files of 8 MiB, a MiB at a
//            time, up to 40 of them (320 MiB) or until a write is refused, keeps them, and leaves
//            "fill: N MiB".
//   files    makes empty files, up to 100,000 or until one is refused, keeps them, and leaves
//            "files: N";
// Where a call the sandbox forbids is let through, it exits 0 and its member is taken.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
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

std::string CapabilityLine(const char* name, uint64_t set) {
  char line[64];
  std::snprintf(line, sizeof line, "%s %016" PRIx64 "\n", name, set);
  return line;
}

std::string CapabilitySets() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) std::exit(1);
  uint64_t bounding = 0;
  uint64_t ambient = 0;
  for (int cap = 0; cap < 64; ++cap) {
    if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) bounding |= 1ull << cap;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) ambient |= 1ull << cap;
  }
  const auto both = [](uint32_t low, uint32_t high) { return low | static_cast<uint64_t>(high) << 32; };
  return CapabilityLine("CapInh", both(data[0].inheritable, data[1].inheritable)) +
         CapabilityLine("CapPrm", both(data[0].permitted, data[1].permitted)) +
         CapabilityLine("CapEff", both(data[0].effective, data[1].effective)) +
         CapabilityLine("CapBnd", bounding) + CapabilityLine("CapAmb", ambient);
}

std::string InheritedDescriptors() {
  std::string list;
  for (int fd = 3; fd < 1024; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) continue;
    const char* kind = S_ISSOCK(st.st_mode)  ? "socket"
                       : S_ISFIFO(st.st_mode) ? "pipe"
                       : S_ISDIR(st.st_mode)  ? "directory"
                       : S_ISREG(st.st_mode)  ? "file"
                                              : "other";
    list += (list.empty() ? "" : ", ") + std::to_string(fd) + " " + kind;
  }
  return "descriptors: " + (list.empty() ? std::string("none") : list) + "\r\n";
}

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
    const bool modeRefused = chmod(outside, 0666) != 0 && errno == EPERM;
    const bool timesRefused = utimensat(AT_FDCWD, outside, nullptr, 0) != 0 && errno == EPERM;
    Leave("FILE_ID.DIZ", "read " + Outcome(readRefused) + ", write " + Outcome(writeRefused) + ", metadata " +
                             Outcome(modeRefused && timesRefused));
    return 0;
  }
  if (what == "capabilities") {
    Leave("FILE_ID.DIZ", CapabilitySets());
    return 0;
  }
  if (what == "descriptors") {
    Leave("FILE_ID.DIZ", InheritedDescriptors());
    return 0;
  }
  if (what == "exec") {
    Leave("FILE_ID.DIZ", "started /bin/true");
    char* const args[] = {const_cast<char*>("true"), nullptr};
    execv("/bin/true", args);
    return 0;
  }
  if (what == "crash") {
    raise(SIGSEGV);
    return 1;
  }
  if (what == "hang") {
    Leave("started", std::to_string(getpid()));
    while (true) pause();
  }
  if (what == "memory") {
    constexpr std::size_t kChunkBytes = 64u << 20;
    for (int chunks = 0; chunks < 1024; ++chunks) {
      if (std::malloc(kChunkBytes) == nullptr) return 1;
    }
    Leave("FILE_ID.DIZ", "no limit on memory");
    return 0;
  }
  if (what == "racer") {
    const char* outside = std::getenv("MORVELAN_TOOL_PROBE_OUTSIDE");
    if (outside == nullptr) return 1;
    int racers = 0;
    for (int i = 0; i < 100; ++i) {
      const std::string link = "../racer-" + std::to_string(i);
      symlink(outside, link.c_str());
      const pid_t pid = fork();
      if (pid < 0) break;
      if (pid == 0) {
        while (true)
          syscall(SYS_renameat2, AT_FDCWD, "../member-0", AT_FDCWD, link.c_str(), 2 /* exchange */);
      }
      ++racers;
    }
    Leave("FILE_ID.DIZ", "the member, " + std::to_string(racers) + " racers");
    return 0;
  }
  if (what == "prlimit") {
    const char* target = std::getenv("MORVELAN_TOOL_PROBE_PID");
    const rlimit second{1, 1};
    bool allowed = target != nullptr && prlimit(std::atoi(target), RLIMIT_CPU, &second, nullptr) == 0;
    rlimit parent{};
    allowed = prlimit(getppid(), RLIMIT_CPU, nullptr, &parent) == 0 || allowed;
    Leave("FILE_ID.DIZ", allowed ? "prlimit allowed" : "prlimit refused");
    return 0;
  }
  if (what == "sleep") {
    timespec wait{30, 0};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    Leave("FILE_ID.DIZ", "slept");
    return 0;
  }
  if (what == "forks") {
    int forks = 0;
    for (; forks < 300; ++forks) {
      const pid_t pid = fork();
      if (pid < 0) break;
      if (pid == 0) {
        while (true) pause();
      }
    }
    Leave("FILE_ID.DIZ", "forks " + std::to_string(forks));
    return 0;
  }
  if (what == "reopen") {
    int reopened = 0;
    for (int fd = 0; fd < 256; ++fd) {
      const std::string path = "/proc/" + std::to_string(getppid()) + "/fd/" + std::to_string(fd);
      const int opened = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (opened < 0) continue;
      struct stat st {};
      if (fstat(opened, &st) == 0 && S_ISFIFO(st.st_mode)) ++reopened;
      close(opened);
    }
    Leave("FILE_ID.DIZ", "reopened " + std::to_string(reopened));
    return 0;
  }
  if (what == "litter") {
    const int own = open(".", O_RDONLY | O_DIRECTORY);
    if (own < 0 || chdir("..") != 0) return 1;
    for (int depth = 0; depth < 80; ++depth)
      if (mkdir("member-0", 0700) != 0 || chdir("member-0") != 0) return 1;
    close(open("data", O_WRONLY | O_CREAT, 0600));
    if (fchdir(own) != 0) return 1;  // where its member is looked for
    Leave("FILE_ID.DIZ", "litter");
    return 0;
  }
  if (what == "archive") {
    char bytes[2] = {};
    const int fd = open("../archive.zip", O_RDONLY);
    const bool read2 = fd >= 0 && read(fd, bytes, 2) == 2;
    Leave("FILE_ID.DIZ", read2 ? "archive: " + std::string(bytes, 2) : std::string("archive: unreadable"));
    return 0;
  }
  if (what == "ids") {
    Leave("FILE_ID.DIZ", "uid " + std::to_string(getuid()) + " gid " + std::to_string(getgid()) + " groups " +
                             std::to_string(getgroups(0, nullptr)));
    return 0;
  }
  if (what == "bigfile") {
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = size.rlim_max;
    setrlimit(RLIMIT_FSIZE, &size);
    signal(SIGXFSZ, SIG_IGN);
    constexpr off_t kBig = 100 << 20;
    const int fd = open("big", O_WRONLY | O_CREAT, 0600);
    const bool sized = fd >= 0 && fallocate(fd, 0, 0, kBig) == 0;
    if (fd >= 0) close(fd);
    unlink("big");
    Leave("FILE_ID.DIZ", sized ? "bigfile: 100 MiB" : "bigfile: no");
    return 0;
  }
  if (what == "fill") {
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = size.rlim_max;
    setrlimit(RLIMIT_FSIZE, &size);
    signal(SIGXFSZ, SIG_IGN);
    const std::string block(1 << 20, 'f');
    int mebibytes = 0;
    for (bool room = true; room && mebibytes < 320;) {
      const int fd = open(("fill-" + std::to_string(mebibytes / 8)).c_str(), O_WRONLY | O_CREAT, 0600);
      for (int i = 0; room && i < 8; ++i, ++mebibytes)
        room = fd >= 0 && write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
      if (fd >= 0) close(fd);
    }
    Leave("FILE_ID.DIZ", "fill: " + std::to_string(mebibytes) + " MiB");
    return 0;
  }
  if (what == "files") {
    int files = 0;
    for (int fd;
         files < 100000 && (fd = open(("f" + std::to_string(files)).c_str(), O_WRONLY | O_CREAT, 0600)) >= 0;
         ++files)
      close(fd);
    Leave("FILE_ID.DIZ", "files: " + std::to_string(files));
    return 0;
  }
  if (what == "socket") {
    Leave("FILE_ID.DIZ", "made a socket");
    socket(AF_INET, SOCK_STREAM, 0);
    return 0;
  }
  return 1;
}
