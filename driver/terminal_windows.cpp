// The console's terminal on Windows: a console, which GetConsoleMode answers
// for (a file, a pipe or NUL does not); its window's width; and the input
// typed ahead, dropped with FlushConsoleInputBuffer. Consoles since Windows 10
// take ANSI sequences once virtual-terminal processing is switched on (the
// console gets its own mode back when the program ends); an older console
// gets a carriage return, blanks over the old line and a carriage return.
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
HANDLE switchedConsole = INVALID_HANDLE_VALUE;
DWORD originalMode = 0;

void restoreMode() { SetConsoleMode(switchedConsole, originalMode); }

HANDLE handleOf(FILE* stream) {
  if (stream == nullptr || _fileno(stream) < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool consoleMode(FILE* stream, HANDLE* handle, DWORD* mode) {
  *handle = handleOf(stream);
  return *handle != INVALID_HANDLE_VALUE && GetConsoleMode(*handle, mode);
}

}  // namespace

bool terminalIsInteractive(FILE* stream) {
  HANDLE handle;
  DWORD mode = 0;
  if (!consoleMode(stream, &handle, &mode)) return false;
  virtualTerminal = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  if (!virtualTerminal && switchedConsole == INVALID_HANDLE_VALUE &&
      SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    switchedConsole = handle;
    originalMode = mode;
    std::atexit(restoreMode);
    virtualTerminal = true;
  }
  return true;
}

int32_t terminalColumns(FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = handleOf(stream);
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
    return DEFAULT_TERMINAL_COLUMNS;
  int32_t columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : DEFAULT_TERMINAL_COLUMNS;
}

const char* terminalLineStart(FILE* stream) {
  if (virtualTerminal) return "\r\033[K";
  static char line[512];
  int32_t columns = terminalColumns(stream) - 1;
  if (columns > static_cast<int32_t>(sizeof line) - 3) columns = sizeof line - 3;
  line[0] = '\r';
  std::memset(line + 1, ' ', static_cast<size_t>(columns));
  line[columns + 1] = '\r';
  line[columns + 2] = '\0';
  return line;
}

void terminalDiscardTypeAhead(FILE* in) {
  HANDLE handle;
  DWORD mode = 0;
  if (!consoleMode(in, &handle, &mode)) return;
  std::fflush(in);  // the Microsoft runtime drops an input stream's buffer here
  FlushConsoleInputBuffer(handle);
}
