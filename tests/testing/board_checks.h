#pragma once
// What must hold on a board after any run, however it ended: the checks of the fault and
// property tests.
//
//   const std::string before = board.ReadFile(kList);
//   ... run ...
//   EXPECT_TRUE(ListIsWhole(board.ReadFile(kList)));
//   EXPECT_TRUE(ListKeepsRecords(before, board.ReadFile(kList)));
//   EXPECT_TRUE(TerminalIsSane(screen));

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/board_builder.h"
#include "testing/pty_screen.h"

namespace testing_support {

// Whole 147-byte records, a header first, and the header all zero but Blocks, which holds the
// number of file records.
::testing::AssertionResult ListIsWhole(std::string_view list);

// Every file record of before is still at its place in after, byte for byte, except that a
// Description of exactly "." may have been replaced (its length byte and characters only, the
// field's bytes after the new text as they were, at most 78 characters). Records after them are
// not looked at; the header neither.
::testing::AssertionResult ListKeepsRecords(std::string_view before, std::string_view after);

// The names of a host directory's entries, for a before-and-after look at the program's
// directory: nothing the run made there (FILE_ID.DIZ, MORVELAN.$$$, an archiver's temporary
// directory) may be left.
std::set<std::string> EntriesOf(const std::filesystem::path& dir);
::testing::AssertionResult SameEntries(const std::set<std::string>& before, const std::filesystem::path& dir);

// Every entry under root (links not followed): its path from root, and its bytes, "->" and the
// target of a link, "/" for a directory, "|special" for anything else. Two snapshots compared show anything
// written anywhere.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);

// The terminal as the run left it: the last bytes reset the colours, turn line wrap back on, give
// the cursor its normal shape and show it, and nothing is written after them.
::testing::AssertionResult TerminalIsSane(const PtyScreen& screen);

// After a fault: the list whole and its old records kept, the utility directory as it was, the
// terminal put right, and the run ended by itself (not by a signal, not by the test's deadline).
void ExpectBoardSound(const Board& board, std::string_view list, const std::string& listBefore,
                      const std::set<std::string>& utilBefore, const PtyScreen& screen);

// A list's file records before a run: one with a description and one still waiting for one
// (WAITING.ZIP, ".").
std::vector<ListEntry> OldRecords();

// printf of one number: Numbered("F%02d.TXT", 7) is "F07.TXT".
std::string Numbered(const char* pattern, int n);

// The process has gone (or is a zombie waiting for its reaper).
bool ProcessGone(pid_t pid);
// The same, waited for up to within: a process that was sent a signal ends once it is scheduled,
// which on a loaded machine may be a moment after the sender has ended.
bool ProcessGoneWithin(pid_t pid, std::chrono::milliseconds within);

// The processes running program (by what /proc names as their executable) that descend from
// ancestor: a stand-in tool at work, say, whose private directory no path outside its decoder's
// server reaches.
std::vector<pid_t> ProcessesOfProgramBelow(const std::filesystem::path& program, pid_t ancestor);

// The board's morvelan run on an 80 x 25 pseudo-terminal from the utility directory, with the
// environment of Board::Run plus extraEnv; whileRunning as in PtyRun.
PtyScreen RunBoardOnPty(const Board& board, const std::vector<std::string>& extraEnv = {},
                        std::function<void(pid_t, int, std::string_view)> whileRunning = {});
// The same for another link to the program (a utility directory elsewhere on the board).
PtyScreen RunProgramOnPty(const std::filesystem::path& program, const std::vector<std::string>& extraEnv = {},
                          std::function<void(pid_t, int, std::string_view)> whileRunning = {});
// The first row that holds text, or 0.
int RowWith(const PtyScreen& screen, std::string_view text);

// An executable shell script, for a stand-in archiver that misbehaves on purpose. Placed in the
// utility directory (the current directory of a run) it is found before any on the PATH.
void WriteScript(const std::filesystem::path& path, std::string_view body);

// Empty when this process may make a tmpfs attached nowhere, as the front end bounds its private
// directory (as root directly, as anyone else in a user namespace); else why not (a container
// that forbids it).
std::string WhyNoMountsOfItsOwn();

// A tmpfs of sizeBytes mounted over an empty directory for one test, unmounted at its end.
// Needs root; Why() says why not when it could not be mounted.
class Tmpfs {
 public:
  Tmpfs(const std::filesystem::path& dir, std::size_t sizeBytes);
  ~Tmpfs();
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool Mounted() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  // Remounts it read-only (false when that fails).
  bool MakeReadOnly();
  // Fills every byte left with one file, so the next write that needs a new page fails.
  void Fill();

 private:
  std::filesystem::path dir_;
  std::string why_;
};

}  // namespace testing_support
