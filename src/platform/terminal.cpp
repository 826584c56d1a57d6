#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/plain_output.h"
#include "platform/terminal_fit.h"
#include "platform/terminal_frames.h"

namespace platform {
namespace {

std::string MoveTo(int col, int row) {
  return "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(col + 1) + 'H';
}

// DECSCUSR: the user's own cursor for the usual underline shapes, a blinking block for a taller
// one (an insert-mode style cursor).
int CursorShape(const Cursor& cursor) {
  return cursor.endLine >= cursor.startLine && cursor.endLine - cursor.startLine >= 3 ? 1 : 0;
}

bool IsBlank(uint8_t code) { return code == ' ' || code == 0 || code == 0xFF; }

// --- the process's renderer ---

TerminalFrames frames;
bool started = false;
bool finished = false;
bool live = false;
Charset plainCharset = Charset::kUtf8;
bool echoChanged = false;
termios savedInput{};
int64_t lastFrameMs = 0;
constexpr int64_t kFrameIntervalMs = 33;
volatile std::sig_atomic_t resized = 0;

extern "C" void NoteResize(int) { resized = 1; }

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Through the plain writer, so a terminal that fails (hung up) is noted like any other output.
void WriteAll(std::string_view bytes) { StandardOutput().Write(bytes); }

void DrawNow() {
  if (resized) {
    resized = 0;
    frames.Invalidate();
    // A picture already begun stays live: only the rows drawn follow the new size.
    const TerminalSize size = TerminalSizeOf(STDOUT_FILENO);
    const ScreenFit fit = FitScreen(size.columns, size.rows);
    frames.SetRows(DrawnRows(fit == ScreenFit::kWhole ? fit : ScreenFit::kAllButLastRow));
  }
  WriteAll(frames.Frame(Screen()));
  lastFrameMs = NowMs();
}

void OnScreenChange() {
  if (!finished && NowMs() - lastFrameMs >= kFrameIntervalMs) DrawNow();
}

void SetUp(const TerminalOptions& options) {
  started = true;
  const char* term = std::getenv("TERM");
  const bool isTerminal = isatty(STDOUT_FILENO) == 1;
  live = ScreenIsLive(isTerminal, term);
  // The locale describes the user's terminal; a nightly job's log keeps the UTF-8 it always had.
  const Charset charset = options.charset ? *options.charset : isTerminal ? LocaleCharset() : Charset::kUtf8;
  plainCharset = charset;
  StandardOutput().SetCharset(charset);
  if (!live) return;
  const TerminalSize size = TerminalSizeOf(STDOUT_FILENO);
  const ScreenFit fit = FitScreen(size.columns, size.rows);
  if (fit == ScreenFit::kTooSmall) {
    live = false;
    PlainOutput error(STDERR_FILENO);
    error.Write(TooSmallNote(program_invocation_short_name, size.columns, size.rows) + "\n");
    return;
  }
  FrameStyle style;
  style.charset = charset;
  if (charset == Charset::kAscii) style.lineDrawing = TerminalLineDrawing(term);
  const char* noColour = std::getenv("NO_COLOR");
  style.colour = noColour == nullptr || *noColour == '\0';
  frames = TerminalFrames(std::move(style));
  frames.SetRows(DrawnRows(fit));
  // Keys typed during the run would be echoed into the picture.
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &savedInput) == 0) {
    termios quiet = savedInput;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    echoChanged = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  struct sigaction action {};
  action.sa_handler = NoteResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
  WriteAll(frames.Begin());
}

}  // namespace

std::string TerminalFrames::Sgr(uint8_t attr) {
  static constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 15;
  const int fgCode = (fg < 8 ? 30 : 90) + kAnsiOrder[fg & 7];
  const int bgCode = (bg < 8 ? 40 : 100) + kAnsiOrder[bg & 7];
  return "\x1b[0;" + std::to_string(fgCode) + ';' + std::to_string(bgCode) + 'm';
}

std::string TerminalFrames::Begin() {
  known_ = false;
  cursorKnown_ = false;
  attr_ = -1;
  std::string out = "\x1b[?7l\x1b[0m";
  if (style_.charset == Charset::kAscii) out += style_.lineDrawing.Enable();
  return out;
}

void TerminalFrames::AppendGlyph(std::string& out, uint8_t code) {
  switch (style_.charset) {
    case Charset::kUtf8:
      out += Cp437ToUtf8(code);
      return;
    case Charset::kCp437:
      out += Cp437Byte(code);
      return;
    case Charset::kAscii:
      break;
  }
  const char vt100 = LineDrawingCode(code);
  const char drawn = vt100 != 0 ? style_.lineDrawing.Draws(vt100) : 0;
  if (drawn == 0) {
    LeaveLineDrawing(out);
    out += NearestAscii(code);
    return;
  }
  if (!inLineDrawing_) {
    out += style_.lineDrawing.Enter();
    inLineDrawing_ = true;
  }
  out += drawn;
}

void TerminalFrames::LeaveLineDrawing(std::string& out) {
  if (!inLineDrawing_) return;
  out += style_.lineDrawing.Exit();
  inLineDrawing_ = false;
}

std::string TerminalFrames::Frame(const TextScreen& screen) {
  std::string out;
  if (!known_) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    attr_ = -1;
  }
  int atCol = -1, atRow = -1;  // where the terminal cursor is, -1 unknown
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < TextScreen::kColumns; ++col) {
      const Cell cell = screen.Get(col, row);
      Cell& shown = shown_[row * TextScreen::kColumns + col];
      if (known_ && cell.ch == shown.ch && (cell.attr == shown.attr || !style_.colour)) continue;
      if (col != atCol || row != atRow) out += MoveTo(col, row);
      if (style_.colour && cell.attr != attr_) {
        // Some terminals switch into the line-drawing set by SGR: a colour change would end it.
        LeaveLineDrawing(out);
        out += Sgr(cell.attr);
        attr_ = cell.attr;
      }
      AppendGlyph(out, cell.ch);
      shown = cell;
      atCol = col + 1;  // past the last column the terminal's place is its own business
      atRow = col + 1 < TextScreen::kColumns ? row : -1;
    }
  }
  LeaveLineDrawing(out);
  known_ = true;
  Cursor cursor = screen.GetCursor();
  if (cursor.row >= rows_) {
    // On a row the terminal does not have: moving there would land on the last row it has.
    cursor.row = rows_ - 1;
    cursor.visible = false;
  }
  const bool drew = !out.empty();
  if (drew) out.insert(0, "\x1b[?25l");  // no cursor flying about while cells are drawn
  if (cursor.visible && CursorShape(cursor) != cursorShape_) {
    cursorShape_ = CursorShape(cursor);
    out += "\x1b[" + std::to_string(cursorShape_) + " q";
  }
  if (drew || !cursorKnown_ ||
      !(cursor.col == sentCursor_.col && cursor.row == sentCursor_.row &&
        cursor.visible == sentCursor_.visible)) {
    out += MoveTo(cursor.col, cursor.row);
    out += cursor.visible ? "\x1b[?25h" : "\x1b[?25l";
  }
  sentCursor_ = cursor;
  cursorKnown_ = true;
  return out;
}

std::string TerminalFrames::End(const TextScreen& screen) {
  std::string out = Frame(screen);
  const Cursor& cursor = screen.GetCursor();
  out += "\x1b[0m\x1b[?7h\x1b[0 q" + MoveTo(cursor.col, std::min(cursor.row, rows_ - 1)) + "\x1b[?25h";
  attr_ = -1;
  cursorShape_ = 0;
  return out;
}

void StartTerminal(const TerminalOptions& options) {
  if (started) return;
  SetUp(options);
  if (live) Screen().SetChangeListener(OnScreenChange);
}

void FlushTerminal() {
  if (started && live && !finished) DrawNow();
}

void FinishTerminal() {
  if (finished) return;
  if (!started) SetUp({});
  finished = true;
  Screen().SetChangeListener(nullptr);
  if (live) {
    WriteAll(frames.End(Screen()));
    if (echoChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedInput);
  } else {
    StandardOutput().Write(ScreenAsPlainText(Screen(), plainCharset));
  }
}

bool TerminalIsLive() {
  return started ? live : ScreenIsLive(isatty(STDOUT_FILENO) == 1, std::getenv("TERM"));
}

bool ScreenIsLive(bool stdoutIsTerminal, const char* term) {
  return stdoutIsTerminal && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

Charset LocaleCharset() {
  // Only the character set is wanted: the rest of the program keeps the C locale's rules.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  Charset charset = Charset::kAscii;
  if (std::setlocale(LC_CTYPE, "") != nullptr) charset = CharsetOfCodeset(nl_langinfo(CODESET));
  std::setlocale(LC_CTYPE, saved.c_str());
  return charset;
}

std::string ScreenAsPlainText(const TextScreen& screen, Charset charset) {
  std::string out;
  std::string pending;  // empty rows kept back until a row with text follows
  for (int row = 0; row < TextScreen::kRows; ++row) {
    int end = TextScreen::kColumns;
    while (end > 0 && IsBlank(screen.Get(end - 1, row).ch)) --end;
    std::string line;
    for (int col = 0; col < end; ++col) line += PlainGlyph(screen.Get(col, row).ch, charset);
    pending += line + "\n";
    if (end > 0) {
      out += pending;
      pending.clear();
    }
  }
  return out;
}

}  // namespace platform
