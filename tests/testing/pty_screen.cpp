/*
 * Runs a program on a pseudo-terminal and turns the bytes it wrote into a grid of cells that tests
 * can query. RunOnPty builds the environment and arguments, forks, collects output until the
 * program ends or its time is up, and only then hands all the bytes to ReadTerminalOutput. That
 * function plays them through libvterm and copies the final characters, colours and cursor into a
 * PtyScreen, so an intermediate screen is not kept. The queries take 1-based columns and rows and
 * go through At, which absorbs positions off the screen.
 */
#include "testing/pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/retried_io.h"
#include "platform/terminal_glyphs.h"

extern char** environ;

namespace testing_support {
namespace {

// Unicode back to code page 437, from the renderer's table.
const std::map<uint32_t, uint8_t>& ReverseCp437() {
  // Filled on the first call and shared by later ones.
  static const std::map<uint32_t, uint8_t> table = [] {
    std::map<uint32_t, uint8_t> out;
    for (int code = 0; code < 256; ++code) {
      const std::string utf8 = platform::Cp437ToUtf8(static_cast<uint8_t>(code));
      // Undoes UTF-8 of up to three bytes. For E2 95 94 the parts are 0x2000, 0x540 and 0x14,
      // which make U+2554, the double-line corner.
      uint32_t c = static_cast<uint8_t>(utf8[0]);
      if (utf8.size() == 2) c = (c & 0x1F) << 6 | (utf8[1] & 0x3F);
      if (utf8.size() == 3) c = (c & 0x0F) << 12 | (utf8[1] & 0x3F) << 6 | (utf8[2] & 0x3F);
      out[c] = static_cast<uint8_t>(code);  // 0 and 32 are both a space: 32 wins
    }
    return out;
  }();
  return table;
}

// The size of c picks one to four bytes, with six bits in each byte after the first: U+00E9
// becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ANSI palette index back to the DOS colour number (the two orders differ in 1<->4 and 3<->6).
int DosColour(const VTermColor& colour, bool foreground) {
  // A default colour still carries an ordinary colour value beside its default flag, so the flag
  // has to be tested before the value is looked at.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) return -1;
  if (!VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx > 15) return -2;
  static constexpr int kDosOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int idx = colour.indexed.idx;
  // Bit 3 is brightness and stays; the low three bits are reordered. Index 9, bright red, gives 8
  // | 4 = 12.
  return (idx & 8) | kDosOrder[idx & 7];
}

struct VTermDeleter {
  void operator()(VTerm* vt) const { vterm_free(vt); }
};

// Where libvterm's callbacks leave what they are told.
struct VTermWatch {
  bool* cursorVisible;
  int* scrolledOff;
};

// libvterm reports other properties here too; they are accepted and not kept.
int WatchTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<VTermWatch*>(user)->cursorVisible = value->boolean != 0;
  return 1;
}

// libvterm calls this once for each line it pushes off the top; the line's cells are not needed,
// only the count.
int WatchScrolledLine(int, const VTermScreenCell*, void* user) {
  ++*static_cast<VTermWatch*>(user)->scrolledOff;
  return 1;
}

}  // namespace

const PtyScreen::Cell& PtyScreen::At(int col, int row) const {
  static const Cell outside;
  // Off the screen the answer is a blank in default colours, so a query there needs no check by
  // the caller. Inside, cells lie row by row: column 5, row 3 of 80 columns is index 2 * 80 + 4 =
  // 164.
  if (col < 1 || col > columns_ || row < 1 || row > rows_) return outside;
  return cells_[(row - 1) * columns_ + (col - 1)];
}

uint8_t PtyScreen::Code(int col, int row) const {
  const auto& table = ReverseCp437();
  const auto it = table.find(At(col, row).ch);
  return it == table.end() ? '?' : it->second;
}

std::string PtyScreen::Glyph(int col, int row) const {
  std::string out;
  AppendUtf8(out, At(col, row).ch);
  return out;
}

std::string PtyScreen::CodesAt(int col, int row, int length) const {
  std::string out;
  // pos counts cells from 0 across row ends. With 80 columns, column 79 of row 1 and length 4 give
  // positions 78 to 81: the last two cells of row 1 and the first two of row 2. Past the last row
  // blanks fill up the length.
  for (int pos = (row - 1) * columns_ + col - 1; static_cast<int>(out.size()) < length; ++pos)
    out += static_cast<char>(Code(pos % columns_ + 1, pos / columns_ + 1));
  return out;
}

std::string PtyScreen::RowCodes(int row) const {
  std::string out = CodesAt(1, row, columns_);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string PtyScreen::RowText(int row) const {
  // Trimming looks at characters only, so trailing blanks go even when they have a background
  // colour.
  int end = columns_;
  while (end > 0 && At(end, row).ch == ' ') --end;
  std::string out;
  for (int col = 1; col <= end; ++col) AppendUtf8(out, At(col, row).ch);
  return out;
}

int PtyScreen::Foreground(int col, int row) const { return At(col, row).fg; }
int PtyScreen::Background(int col, int row) const { return At(col, row).bg; }

PtyScreen RunOnPty(const PtyRun& run) {
  // Everything the child needs is built before the fork: after it only exec-safe calls remain.
  std::map<std::string, std::string> envMap;
  // Keyed by name with the whole "NAME=VALUE" as the value, so a later setting replaces an earlier
  // one instead of standing beside it.
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) envMap[entry.substr(0, eq)] = entry;
  }
  // The live screen in colour with UTF-8 glyphs, whatever the test's own environment says.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "NO_COLOR"}) envMap.erase(name);
  envMap["TERM"] = "TERM=xterm-256color";
  envMap["LANG"] = "LANG=C.UTF-8";
  // Applied after the defaults above so that the run has the last word: "TERM=vt100" replaces the
  // entry, a bare "TERM" removes it.
  for (const auto& entry : run.env) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos)
      envMap.erase(entry);
    else
      envMap[entry.substr(0, eq)] = entry;
  }
  std::vector<std::string> envStrings;
  for (auto& [name, entry] : envMap) envStrings.push_back(entry);
  // These pointers lead into envStrings, which must not grow or change from here until the exec;
  // the same holds for argv and argStrings.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{run.program};
  argStrings.insert(argStrings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(run.rows);
  size.ws_col = static_cast<unsigned short>(run.columns);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
  // The program must not inherit this side: its copy would keep the terminal from hanging up once
  // the parent closes its own.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  FILE* errFile = run.stderrApart ? std::tmpfile() : nullptr;
  if (run.stderrApart && errFile == nullptr) throw std::runtime_error("tmpfile failed");

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A clean start whatever the test process ignores or blocks.
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) signal(sig, SIG_DFL);
    // The signal mask survives an exec, so one set in the test process would otherwise stay in
    // force in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Only a session leader without a controlling terminal can take one, so setsid must come
    // before TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(errFile != nullptr ? fileno(errFile) : slave, 2);
    // If the slave already is one of descriptors 0 to 2, closing it would take away a standard
    // stream.
    if (slave > 2) close(slave);
    // _exit, not exit: the child holds copies of the test's unflushed stdio buffers and must not
    // write them a second time.
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(127);
    execve(run.program.c_str(), argv.data(), envp.data());
    static const char message[] = "pty_screen: cannot start the program\n";
    [[maybe_unused]] auto n = write(2, message, sizeof message - 1);
    _exit(127);
  }
  // The parent must let go of the slave as well, or it would itself count as a holder and the read
  // below would never report the end.
  close(slave);

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + std::chrono::milliseconds(run.timeoutMs);
  int status = 0;
  bool reaped = false;
  bool timedOut = false;
  std::string output;
  char buffer[4096];
  auto watch = [&] {
    // Once the program has been reaped its pid may belong to another process, so the callback must
    // not be given it.
    if (!run.whileRunning || reaped) return;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    run.whileRunning(pid,
                     static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                     output);
  };
  for (;;) {
    watch();
    pollfd pfd{master, POLLIN, 0};
    // The short wait lets the callback run every few milliseconds even when the program is silent.
    const int ready = poll(&pfd, 1, run.whileRunning ? 2 : 50);
    if (ready > 0) {
      const ssize_t n = platform::ReadRetried(master, buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      break;  // EIO: every holder of the terminal's other side has closed it
    }
    if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    // A descendant that keeps the terminal open would otherwise hold this loop until the deadline.
    if (reaped && ready == 0) break;  // it has ended and nothing more is waiting
    if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      kill(pid, SIGKILL);
      // The blocking wait collects the killed program, which leaves no zombie and fills in status.
      waitpid(pid, &status, 0);
      reaped = true;
      break;
    }
  }
  // A program may close its terminal and go on running: the deadline holds for it too. The
  // terminal stays open meanwhile, so it is not hung up on.
  while (!reaped) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      reaped = true;
    } else {
      watch();
      usleep(run.whileRunning ? 2000 : 10000);
    }
  }
  close(master);
  // An exit with 3 gives 3 and signal 0; an end by SIGTERM gives -1 and 15.
  const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;

  PtyScreen shown = ReadTerminalOutput(output, run.columns, run.rows);
  shown.output_ = std::move(output);
  if (errFile != nullptr) {
    // The child's descriptor shares its file offset with this one, so reading has to go back to
    // the start first.
    std::rewind(errFile);
    for (int c; (c = std::fgetc(errFile)) != EOF;) shown.stderr_ += static_cast<char>(c);
    std::fclose(errFile);
  }
  shown.exitCode_ = exitCode;
  shown.signal_ = signal;
  shown.timedOut_ = timedOut;
  return shown;
}

PtyScreen ReadTerminalOutput(std::string_view bytes, int columns, int rows) {
  PtyScreen screen;
  screen.output_ = std::string(bytes);
  screen.columns_ = columns;
  screen.rows_ = rows;
  screen.cells_.assign(static_cast<std::size_t>(columns * rows), PtyScreen::Cell{});
  std::unique_ptr<VTerm, VTermDeleter> vt(vterm_new(rows, columns));
  vterm_set_utf8(vt.get(), 1);
  VTermScreen* vscreen = vterm_obtain_screen(vt.get());
  VTermScreenCallbacks callbacks{};
  // libvterm keeps the pointers to callbacks and watch, so both must live as long as bytes are
  // fed. They are set before the first byte, or early scrolling and cursor changes would be
  // missed.
  VTermWatch watch{&screen.cursorVisible_, &screen.scrolledOff_};
  callbacks.settermprop = WatchTermProp;
  callbacks.sb_pushline = WatchScrolledLine;
  vterm_screen_set_callbacks(vscreen, &callbacks, &watch);
  vterm_screen_reset(vscreen, 1);
  vterm_input_write(vt.get(), bytes.data(), bytes.size());
  vterm_screen_flush_damage(vscreen);

  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(vscreen, VTermPos{row, col}, &cell);
      PtyScreen::Cell& out = screen.cells_[static_cast<std::size_t>(row * columns + col)];
      // libvterm marks an empty cell with 0, kept here as a space. Only the first character of a
      // cell is taken, so combining marks are dropped.
      out.ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
      out.fg = DosColour(cell.fg, true);
      out.bg = DosColour(cell.bg, false);
    }
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt.get()), &cursor);
  screen.cursorRow_ = cursor.row + 1;
  screen.cursorCol_ = cursor.col + 1;
  return screen;
}

PtyScreen ReadCp437TerminalOutput(std::string_view bytes) {
  std::string utf8;
  for (char byte : bytes) {
    const auto b = static_cast<uint8_t>(byte);
    if (b < 0x80)
      utf8 += byte;
    else
      utf8 += platform::Cp437ToUtf8(b);
  }
  PtyScreen screen = ReadTerminalOutput(utf8);
  // Output() is to give the bytes as the program sent them, not the UTF-8 made for the emulator.
  screen.output_ = std::string(bytes);
  return screen;
}

uint8_t ShownThroughLineDrawing(uint8_t code) {
  static constexpr std::string_view kVt100 = "jklmnqtuvwx";
  static constexpr uint8_t kSingleLines[] = {0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,
                                             0xC3, 0xB4, 0xC1, 0xC2, 0xB3};
  const char vt100 = platform::LineDrawingCode(code);
  // The two lists run in step: 'l' stands at position 2, so it gives 0xDA. A letter returned by
  // LineDrawingCode must be in kVt100, as the position is used unchecked.
  return vt100 != 0 ? kSingleLines[kVt100.find(vt100)] : static_cast<uint8_t>(platform::NearestAscii(code));
}

std::vector<std::string> SgrParameters(std::string_view bytes) {
  std::vector<std::string> out;
  for (std::size_t at = bytes.find("\x1b["); at != std::string_view::npos; at = bytes.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;  // to the final byte
    // ESC[1;31m gives "1;31" and ESC[m an empty string; sequences with another final byte, or cut
    // off by the end of the bytes, add nothing.
    if (end < bytes.size() && bytes[end] == 'm') out.emplace_back(bytes.substr(at + 2, end - at - 2));
  }
  return out;
}

}  // namespace testing_support
