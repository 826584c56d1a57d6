#pragma once
// Child programs on the host. A child is started with posix_spawn (no shell) in a session of its
// own whose controlling terminal is a fresh 80 x 25 pseudo-terminal: its standard output and
// standard error are that terminal, which the program reads, whatever the program's own output
// is (a reader that goes away must never cost a child its work). Its standard input is /dev/null
// and it inherits no other descriptor.

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// DOS error codes a failed start gives, besides kErrFileNotFound, kErrPathNotFound,
// kErrAccessDenied and kErrInvalidFormat (dos_services.h).
inline constexpr int kErrTooManyOpenFiles = 4;
inline constexpr int kErrNotEnoughMemory = 8;

// The command line split into arguments at runs of spaces and tabs, as a DOS C start-up does.
// Nothing is cut, and quotes have no meaning: a DOS path holds no space.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The DOS error code for an errno of a failed start.
int StartErrorCode(int hostErrno);

// Whether execve would start the file at hostPath as a program of this host, judged without
// starting it, from its mode and its first bytes: an ELF file of this host's machine, or a script
// whose interpreter may be run. A file that cannot be looked at is left for the start to judge
// (kRuns). Binary formats registered with the kernel's binfmt_misc are not looked for: a DOS
// program is passed over even where such a registration would start it.
enum class ProgramVerdict {
  kRuns,
  kDosProgram,      // an "MZ" executable (a DOS or Windows program)
  kNotExecutable,   // no execute permission for this process, or on a noexec mount
  kNotHostProgram,  // anything else execve would refuse (a .COM image, another machine's ELF)
};
ProgramVerdict JudgeProgramFile(const std::string& hostPath);

struct ChildRequest {
  std::string hostPath;                  // also the child's argv[0]
  std::vector<std::string> arguments;    // argv[1] on
  std::vector<std::string> environment;  // "NAME=value" entries
  // Given to the child as descriptor kInheritedFd when not -1 (a child server's socket).
  int inheritedFd = -1;
};
inline constexpr int kInheritedFd = 3;

// From construction to destruction SIGINT and SIGQUIT are ignored, so Ctrl-C and Ctrl-\ at the
// terminal do nothing while a child runs; the former dispositions come back afterwards.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction savedInt_ {};
  struct sigaction savedQuit_ {};
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // a child still running is ended
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // 0 when the child runs, else the DOS error code: 2 not found, 3 path not found, 5 access
  // denied, 8 not enough memory, 11 not a host executable (a DOS "MZ" program among them).
  int Start(const ChildRequest& request);

  // Waits until the child has ended, handing every byte it writes to the terminal to output, and
  // calling idle when output has paused (the moment to show it). A signal noted by the run-time
  // (runtime.h), whether pending already or arriving now, ends the child first; the result is
  // that signal's number, 0 when the child ended by itself.
  int Wait(const std::function<void(std::string_view)>& output, const std::function<void()>& idle);

  // As Wait, but the wait also ends when finished() holds (checked before every wait), with the
  // child still running and its terminal open; while it waits, onControl runs whenever controlFd
  // can be read or has been closed at the other end. A child server's request is waited for so.
  int WaitUntil(int controlFd, const std::function<void()>& onControl, const std::function<bool()>& finished,
                const std::function<void(std::string_view)>& output, const std::function<void()>& idle);

  // SIGTERM to the child's process group, SIGKILL if it is still there after a short grace.
  void End();
  // End's SIGTERM alone, without the wait: several children end side by side, each End then
  // waiting for one that is ending already.
  void Terminate();

  bool Running() const { return pid_ > 0; }
  // Once it has been reaped: its exit code, 128 + n when signal n ended it; -1 before, or when
  // someone else reaped it.
  int ExitStatus() const { return exitStatus_; }

 private:
  bool Reap(bool block);
  void Drain(const std::function<void(std::string_view)>& output);
  void CloseTerminal();

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int masterFd_ = -1;
  int exitStatus_ = -1;
};

}  // namespace platform
