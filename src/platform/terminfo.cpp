// The terminfo database, apart from the rest of the renderer: <term.h> defines a macro for every
// capability name.
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {
namespace {

const char* StringCapability(const char* name) {
  const char* value = tigetstr(name);
  // (char*)-1 says the name is not a string capability, nullptr that the terminal lacks it.
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
}

}  // namespace

LineDrawing TerminalLineDrawing(const char* term) {
  if (term == nullptr || *term == '\0') return {};
  int error = 0;
  if (setupterm(term, STDOUT_FILENO, &error) != OK) return {};
  LineDrawing set = LineDrawing::FromTerminfo(StringCapability("acsc"), StringCapability("smacs"),
                                              StringCapability("rmacs"), StringCapability("enacs"));
  del_curterm(cur_term);
  return set;
}

}  // namespace platform
