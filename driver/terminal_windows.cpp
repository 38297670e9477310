// The terminal on Windows: a console, which GetConsoleMode answers for (a file,
// a pipe or NUL does not). Consoles since Windows 10 take ANSI sequences once
// virtual-terminal processing is switched on; an older console gets a
// carriage return, blanks over the old line and a carriage return again.
// The console gets its own mode back when the program ends.
#include <windows.h>

#include <io.h>

#include <cstdlib>
#include <cstring>

#include "driver/terminal.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

bool virtualTerminal = false;
HANDLE console = INVALID_HANDLE_VALUE;
DWORD originalMode = 0;

void restoreMode() { SetConsoleMode(console, originalMode); }

const char* blankLine() {
  static char line[TERMINAL_LINE_WIDTH + 3];
  if (line[0] == '\0') {
    line[0] = '\r';
    std::memset(line + 1, ' ', TERMINAL_LINE_WIDTH);
    line[TERMINAL_LINE_WIDTH + 1] = '\r';
  }
  return line;
}

}  // namespace

bool terminalIsInteractive(FILE* stream) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  virtualTerminal = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  if (!virtualTerminal && console == INVALID_HANDLE_VALUE &&
      SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    console = handle;
    originalMode = mode;
    std::atexit(restoreMode);
    virtualTerminal = true;
  }
  return true;
}

const char* terminalLineStart() { return virtualTerminal ? "\r\033[K" : blankLine(); }
