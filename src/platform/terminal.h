#pragma once
// Shows Screen() on the user's terminal. Every character code is drawn as its code page 437 glyph
// in UTF-8, never as a raw control byte; attributes become SGR colours (DOS palette order mapped
// to ANSI). Only changed cells are sent, at most about 30 times a second, and at once at every
// wait and end. When standard output is not a terminal no escape sequence is ever written: the
// final screen is printed as plain text when the process ends.

#include <string>

#include "platform/text_screen.h"

namespace platform {

// Takes over standard output: alternate state set up, listener installed on Screen().
void StartTerminal();
// Sends what changed now, whatever the rate limit (before a wait, a child run, the end).
void FlushTerminal();
// The final frame (or the plain-text screen), cursor shown, colours reset. Safe to call twice;
// Halt and EmergencyExit call it.
void FinishTerminal();
// True when standard output is a terminal (the screen is drawn live).
bool TerminalIsLive();

// The UTF-8 form of one code page 437 code.
std::string Cp437ToUtf8(uint8_t code);
// The screen as plain text: rows with trailing blanks dropped, trailing empty rows dropped.
std::string ScreenAsPlainText(const TextScreen& screen);

}  // namespace platform
