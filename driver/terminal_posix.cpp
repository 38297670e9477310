// The console's terminal on POSIX systems: isatty, TIOCGWINSZ and tcflush.
#include "driver/terminal.h"

#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A null stream gives -1, which counts as no terminal.
int descriptorOf(FILE* stream) { return stream != nullptr ? fileno(stream) : -1; }

}  // namespace

bool terminalIsInteractive(FILE* stream) {
  int fd = descriptorOf(stream);
  return fd >= 0 && isatty(fd) == 1;
}

int32_t terminalColumns(FILE* stream) {
  int fd = descriptorOf(stream);
  winsize size{};
  // A failed ioctl or a width of 0 both give 80 columns, so callers never get 0.
  if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
    return DEFAULT_TERMINAL_COLUMNS;
  return size.ws_col;
}

const char* terminalLineStart(FILE*) { return "\r\033[K"; }

void terminalDiscardTypeAhead(FILE* in) {
  if (!terminalIsInteractive(in)) return;
  // __fpurge drops bytes already in the stdio buffer, and tcflush drops those the terminal still
  // holds.
  __fpurge(in);
  tcflush(fileno(in), TCIFLUSH);
}
