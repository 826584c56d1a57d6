#pragma once
// Shows Screen() on the user's terminal. Attributes become SGR colours (DOS palette order mapped
// to ANSI) unless NO_COLOR is set and not empty; the glyphs take the form of the terminal's
// character set (terminal_glyphs.h), never a raw control byte. Only changed cells are sent, at
// most about 30 times a second, and at once at every wait and end. When standard output is not
// a terminal, or the terminal cannot take the screen (TERM unset or "dumb"), no escape sequence
// is ever written: the final screen is printed as plain text when the process ends.

#include <optional>
#include <string>

#include "platform/terminal_glyphs.h"
#include "platform/text_screen.h"

namespace platform {

struct TerminalOptions {
  // The glyphs' form; unset, the locale's for a terminal and UTF-8 for any other output.
  std::optional<Charset> charset;
};

// Takes over standard output: alternate state set up, listener installed on Screen().
void StartTerminal(const TerminalOptions& options = {});
// Sends what changed now, whatever the rate limit (before a wait, a child run, the end).
void FlushTerminal();
// The final frame (or the plain-text screen), cursor shown, colours reset. Safe to call twice;
// Halt and EmergencyExit call it.
void FinishTerminal();
// True when the screen is drawn live on the terminal.
bool TerminalIsLive();

// The one decision between the live screen and the plain final screen.
bool ScreenIsLive(bool stdoutIsTerminal, const char* term);
// The charset of the locale that the environment names (LC_ALL, LC_CTYPE, LANG); the process's
// own locale is left as it was.
Charset LocaleCharset();
// The line-drawing set of the terminal type term from the terminfo database; empty for a type
// it does not know or one without such a set.
LineDrawing TerminalLineDrawing(const char* term);

// The screen as plain text: rows with trailing blanks dropped, trailing empty rows dropped.
std::string ScreenAsPlainText(const TextScreen& screen, Charset charset = Charset::kUtf8);

}  // namespace platform
