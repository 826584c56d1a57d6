#pragma once
// Lines on standard error for whoever reads a run's output later: a nightly job's mail, a timer's
// journal. The screen keeps its texts; every failure and notice line of a run is written here,
// so they all look the same.

#include <string>
#include <string_view>

namespace platform {

// "morvelan: TEXT\n" in one write, when standard output is not a live terminal (on a terminal
// the screen shows it, and a line on the same terminal would land in the picture). Code page 437
// characters from 128 up are written as their UTF-8 glyphs and control characters as \xNN, so
// nothing a board's file holds reaches the reader as an escape. A write that fails is dropped.
void StderrLine(std::string_view text);

// The line StderrLine writes, for tests.
std::string StderrLineText(std::string_view text);

}  // namespace platform
