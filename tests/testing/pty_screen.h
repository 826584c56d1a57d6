#pragma once
// End-to-end screen tests: a program run on a pseudo-terminal (80 x 25 unless the run says
// otherwise), its output read until it ends and fed to a terminal emulator (libvterm) of that
// size; what is left is the screen a user would see.
//
//   testing_support::PtyRun run;
//   run.program = BinDir() + "/morvelan";
//   run.cwd = board.Root();
//   testing_support::PtyScreen screen = testing_support::RunOnPty(run);
//   EXPECT_EQ(screen.ExitCode(), 0);
//   EXPECT_EQ(screen.RowCodes(13), "Morvelan run complete");   // code page 437 bytes
//   EXPECT_EQ(screen.Code(1, 3), 0xC9);                        // a double-line corner
//   EXPECT_EQ(screen.Foreground(5, 3), 11);                    // DOS colour numbers
//
// Columns 1..80 and rows 1..25, as the screen kit counts them (1..Columns() and 1..Rows() on a
// terminal of another size).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct PtyRun {
  std::string program;            // path of the program file; run as is, no PATH search
  std::vector<std::string> args;  // argv[1..]; argv[0] is program
  // "NAME=VALUE" entries set on top of the test's own environment, a bare "NAME" taken out of it.
  // Unless given here, TERM is xterm-256color, LANG is C.UTF-8, and LC_ALL, LC_CTYPE and NO_COLOR
  // are unset, so the program draws its live screen in colour with UTF-8 glyphs.
  std::vector<std::string> env;
  std::string cwd;        // empty: the test's own
  int timeoutMs = 60000;  // then the program is killed (SIGKILL) and TimedOut() is true
  // Called every few milliseconds while the program runs, with its pid, the time since its start
  // and its output so far: a test acts on the program mid-run here (a signal, a change to its
  // files). Not called once the program has ended.
  std::function<void(pid_t pid, int elapsedMs, std::string_view output)> whileRunning;
  int columns = 80;  // the terminal's size
  int rows = 25;
  // Standard error to a file of its own, read back as Stderr(), instead of to the terminal.
  bool stderrApart = false;
};

class PtyScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  // How it ended: ExitCode() is -1 unless it exited, Signal() 0 unless a signal ended it.
  int ExitCode() const { return exitCode_; }
  int Signal() const { return signal_; }
  bool TimedOut() const { return timedOut_; }
  // Everything the program wrote to the terminal, as the terminal got it.
  const std::string& Output() const { return output_; }
  // What it wrote to standard error, when the run kept that apart.
  const std::string& Stderr() const { return stderr_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // Lines that went off the top of the terminal (it scrolled).
  int ScrolledOff() const { return scrolledOff_; }

  // The cell's character as its code page 437 code (an empty cell is 32; a character with no
  // code page 437 form is '?'), and as UTF-8.
  uint8_t Code(int col, int row) const;
  std::string Glyph(int col, int row) const;
  // The row as code page 437 bytes / as UTF-8, trailing blanks dropped.
  std::string RowCodes(int row) const;
  std::string RowText(int row) const;
  // length cells from col, row on, as code page 437 bytes (running on into the next row).
  std::string CodesAt(int col, int row, int length) const;

  // DOS colour numbers 0..15 of the cell; -1 for the terminal's default colour, -2 for a colour
  // outside the 16 (256-colour or RGB).
  int Foreground(int col, int row) const;
  int Background(int col, int row) const;

  // The terminal cursor, 1-based.
  int CursorCol() const { return cursorCol_; }
  int CursorRow() const { return cursorRow_; }
  bool CursorVisible() const { return cursorVisible_; }

 private:
  friend PtyScreen RunOnPty(const PtyRun& run);
  friend PtyScreen ReadTerminalOutput(std::string_view bytes, int columns, int rows);
  friend PtyScreen ReadCp437TerminalOutput(std::string_view bytes);
  struct Cell {
    uint32_t ch = ' ';
    int fg = -1;
    int bg = -1;
  };
  const Cell& At(int col, int row) const;

  int columns_ = kColumns;
  int rows_ = kRows;
  std::vector<Cell> cells_ = std::vector<Cell>(kColumns * kRows);
  int scrolledOff_ = 0;
  int cursorCol_ = 1;
  int cursorRow_ = 1;
  bool cursorVisible_ = true;
  int exitCode_ = -1;
  int signal_ = 0;
  bool timedOut_ = false;
  std::string output_;
  std::string stderr_;
};

// Runs the program to its end. A program that cannot be started exits with 127.
PtyScreen RunOnPty(const PtyRun& run);
// The screen a terminal of this size shows after these bytes (no program run).
PtyScreen ReadTerminalOutput(std::string_view bytes, int columns = PtyScreen::kColumns,
                             int rows = PtyScreen::kRows);
// The same for a terminal that speaks code page 437: every byte from 128 up is that code's glyph
// (no control sequence holds such a byte).
PtyScreen ReadCp437TerminalOutput(std::string_view bytes);
// The code a terminal shows for a code the renderer sent in ASCII: a box character as the single
// line of its shape (drawn through the terminal's line-drawing set), any other as its nearest
// ASCII character.
uint8_t ShownThroughLineDrawing(uint8_t code);
// The parameters of every SGR sequence (ESC [ ... m) in the bytes, in order.
std::vector<std::string> SgrParameters(std::string_view bytes);

}  // namespace testing_support
