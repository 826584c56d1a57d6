#include "platform/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/plain_output.h"
#include "platform/terminal_frames.h"

namespace platform {
namespace {

// Code page 437 as Unicode. 0 is shown as a space; 1..31 and 127 are the pictures the adapter's
// character generator draws for them, so no control byte ever reaches the terminal.
constexpr char32_t kCp437[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022', U'\u25D8',
    U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C', U'\u25BA', U'\u25C4',
    U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8', U'\u2191', U'\u2193', U'\u2192',
    U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC', U' ',      U'!',      U'"',      U'#',
    U'$',      U'%',      U'&',      U'\'',     U'(',      U')',      U'*',      U'+',      U',',
    U'-',      U'.',      U'/',      U'0',      U'1',      U'2',      U'3',      U'4',      U'5',
    U'6',      U'7',      U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',
    U'?',      U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',      U'P',
    U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',      U'X',      U'Y',
    U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',      U'`',      U'a',      U'b',
    U'c',      U'd',      U'e',      U'f',      U'g',      U'h',      U'i',      U'j',      U'k',
    U'l',      U'm',      U'n',      U'o',      U'p',      U'q',      U'r',      U's',      U't',
    U'u',      U'v',      U'w',      U'x',      U'y',      U'z',      U'{',      U'|',      U'}',
    U'~',      U'\u2302', U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5',
    U'\u00E7', U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9', U'\u00FF',
    U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192', U'\u00E1', U'\u00ED',
    U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA', U'\u00BF', U'\u2310', U'\u00AC',
    U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB', U'\u2591', U'\u2592', U'\u2593', U'\u2502',
    U'\u2524', U'\u2561', U'\u2562', U'\u2556', U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D',
    U'\u255C', U'\u255B', U'\u2510', U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C',
    U'\u255E', U'\u255F', U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C',
    U'\u2567', U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580', U'\u03B1',
    U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4', U'\u03A6', U'\u0398',
    U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229', U'\u2261', U'\u00B1', U'\u2265',
    U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248', U'\u00B0', U'\u2219', U'\u00B7', U'\u221A',
    U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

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
  }
  WriteAll(frames.Frame(Screen()));
  lastFrameMs = NowMs();
}

void OnScreenChange() {
  if (!finished && NowMs() - lastFrameMs >= kFrameIntervalMs) DrawNow();
}

void SetUp() {
  started = true;
  live = isatty(STDOUT_FILENO) == 1;
  if (!live) return;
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
  return "\x1b[?7l\x1b[0m";
}

std::string TerminalFrames::Frame(const TextScreen& screen) {
  std::string out;
  if (!known_) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    attr_ = -1;
  }
  int atCol = -1, atRow = -1;  // where the terminal cursor is, -1 unknown
  for (int row = 0; row < TextScreen::kRows; ++row) {
    for (int col = 0; col < TextScreen::kColumns; ++col) {
      const Cell cell = screen.Get(col, row);
      Cell& shown = shown_[row * TextScreen::kColumns + col];
      if (known_ && cell == shown) continue;
      if (col != atCol || row != atRow) out += MoveTo(col, row);
      if (cell.attr != attr_) {
        out += Sgr(cell.attr);
        attr_ = cell.attr;
      }
      out += Cp437ToUtf8(cell.ch);
      shown = cell;
      atCol = col + 1;  // past the last column the terminal's place is its own business
      atRow = col + 1 < TextScreen::kColumns ? row : -1;
    }
  }
  known_ = true;
  const Cursor& cursor = screen.GetCursor();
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
  out += "\x1b[0m\x1b[?7h\x1b[0 q" + MoveTo(cursor.col, cursor.row) + "\x1b[?25h";
  attr_ = -1;
  cursorShape_ = 0;
  return out;
}

void StartTerminal() {
  if (started) return;
  SetUp();
  if (live) Screen().SetChangeListener(OnScreenChange);
}

void FlushTerminal() {
  if (started && live && !finished) DrawNow();
}

void FinishTerminal() {
  if (finished) return;
  if (!started) SetUp();
  finished = true;
  Screen().SetChangeListener(nullptr);
  if (live) {
    WriteAll(frames.End(Screen()));
    if (echoChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedInput);
  } else {
    StandardOutput().Write(ScreenAsPlainText(Screen()));
  }
}

bool TerminalIsLive() { return started ? live : isatty(STDOUT_FILENO) == 1; }

std::string Cp437ToUtf8(uint8_t code) {
  std::string out;
  AppendUtf8(out, kCp437[code]);
  return out;
}

std::string ScreenAsPlainText(const TextScreen& screen) {
  std::string out;
  std::string pending;  // empty rows kept back until a row with text follows
  for (int row = 0; row < TextScreen::kRows; ++row) {
    int end = TextScreen::kColumns;
    while (end > 0 && IsBlank(screen.Get(end - 1, row).ch)) --end;
    std::string line;
    for (int col = 0; col < end; ++col) line += Cp437ToUtf8(screen.Get(col, row).ch);
    pending += line + "\n";
    if (end > 0) {
      out += pending;
      pending.clear();
    }
  }
  return out;
}

}  // namespace platform
