// The terminal on POSIX systems: isatty, and the ANSI erase to the line end.
#include <unistd.h>

#include "driver/terminal.h"

bool terminalIsInteractive(FILE* stream) { return isatty(fileno(stream)) != 0; }

const char* terminalLineStart() { return "\r\033[K"; }
