// A child program for the child runner's tests. It carries out its arguments in order and notes
// what it finds in a report file, since the runner tells its caller nothing:
//   report=PATH     later notes go to PATH (appended)
//   out=TEXT        TEXT to standard output; err=TEXT to standard error. Escapes: \n \r \t \a \b
//                   \e \s (a space) \\ \xHH
//   args            every argument, one line each
//   swap=PATH       "swap SIZE MODE" of the file at PATH, or "swap missing"
//   truncate=PATH   PATH cut to 10 bytes
//   env=NAME        "env NAME=VALUE", or "env NAME unset"
//   pid             "pid N", the probe's process id
//   facts           how the child was started: its terminal, session, standard input, signals
//   signal=NAME     TERM, HUP, INT or QUIT sent to the parent
//   sleep=MS        a pause
//   exit=N          ends with exit code N
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

FILE* report = nullptr;

void Note(const std::string& line) {
  if (report == nullptr) return;
  std::fprintf(report, "%s\n", line.c_str());
  std::fflush(report);
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 's':
        out += ' ';
        break;
      case 'x':
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool SameFile(int fd, const char* path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_rdev == b.st_rdev;
}

void Facts() {
  Note("stdin-null " + std::to_string(SameFile(0, "/dev/null")));
  Note("stdout-tty " + std::to_string(isatty(1)));
  Note("stderr-tty " + std::to_string(isatty(2)));
  struct winsize size {};
  ioctl(2, TIOCGWINSZ, &size);
  Note("size " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row));
  Note("session-leader " + std::to_string(getsid(0) == getpid()));
  Note("controlling-terminal " + std::to_string(tcgetpgrp(2) == getpgrp()));
  struct sigaction action {};
  sigaction(SIGINT, nullptr, &action);
  Note("sigint-default " + std::to_string(action.sa_handler == SIG_DFL));
  int extra = 0;
  for (int fd = 3; fd < 256; ++fd)
    if (fd != (report != nullptr ? fileno(report) : -1) && fcntl(fd, F_GETFD) != -1) ++extra;
  Note("extra-fds " + std::to_string(extra));
}

int SignalNamed(std::string_view name) {
  if (name == "TERM") return SIGTERM;
  if (name == "HUP") return SIGHUP;
  if (name == "INT") return SIGINT;
  if (name == "QUIT") return SIGQUIT;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const std::string value(eq == std::string_view::npos ? std::string_view{} : arg.substr(eq + 1));
    if (name == "report") {
      report = std::fopen(value.c_str(), "a");
      Note("ran");
    } else if (name == "out") {
      WriteAll(1, Unescape(value));
    } else if (name == "err") {
      WriteAll(2, Unescape(value));
    } else if (name == "args") {
      for (int j = 1; j < argc; ++j) Note(std::string("arg ") + argv[j]);
    } else if (name == "swap") {
      struct stat info {};
      if (stat(value.c_str(), &info) != 0)
        Note("swap missing");
      else
        Note("swap " + std::to_string(info.st_size) + " " + std::to_string(info.st_mode & 0777));
    } else if (name == "truncate") {
      if (truncate(value.c_str(), 10) != 0) Note("truncate failed");
    } else if (name == "env") {
      const char* found = std::getenv(value.c_str());
      Note("env " + value + (found != nullptr ? std::string("=") + found : std::string(" unset")));
    } else if (name == "pid") {
      Note("pid " + std::to_string(getpid()));
    } else if (name == "facts") {
      Facts();
    } else if (name == "signal") {
      kill(getppid(), SignalNamed(value));
    } else if (name == "sleep") {
      usleep(static_cast<useconds_t>(std::stoi(value)) * 1000);
    } else if (name == "exit") {
      return std::atoi(value.c_str());
    }
  }
  Note("done");
  return 0;
}
