#pragma once
// Lines on standard error for whoever reads a run's output later: a nightly job's mail, a timer's
// journal. The screen keeps its texts; every failure and notice line of a run is written here,
// so they all look the same.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// "morvelan: TEXT\n", when standard output is not a live terminal (on a terminal the screen
// shows it, and a line on the same terminal would land in the picture). Code page 437
// characters from 128 up are written as their UTF-8 glyphs and control characters as \xNN, so
// nothing a board's file holds reaches the reader as an escape. A reader that is slow or stalls
// never holds up the board's work: a line that cannot go at once waits in memory, with those
// after it, until it can or until the process ends (FlushStderrLines). A write that fails is
// dropped.
void StderrLine(std::string_view text);

// At the end of the process, before the final screen (so the order on a shared descriptor is
// as the lines were said): the lines still waiting, waiting for the reader as long as it needs.
void FlushStderrLines();

// The line StderrLine writes, for tests.
std::string StderrLineText(std::string_view text);

// Lines for a descriptor, written at once when they can go without waiting, else kept in order
// until they can. Past kHeldBytesMax kept, further lines are dropped: a reader that never reads
// must not cost the run its memory.
class WaitingLines {
 public:
  static constexpr std::size_t kHeldBytesMax = 1024 * 1024;

  explicit WaitingLines(int fd) : fd_(fd) {}
  void Add(std::string_view line);
  // What is kept, waiting for the reader as long as it needs.
  void Flush();

 private:
  int fd_;
  std::string held_;
};

}  // namespace platform
