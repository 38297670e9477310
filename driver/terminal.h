// The terminal the progress line is drawn on: whether standard error is one,
// and how a drawn line is taken off it again. One file per platform:
// terminal_posix.cpp (isatty, ANSI erase), terminal_windows.cpp (a console,
// asked with GetConsoleMode; virtual-terminal processing where the console
// offers it, otherwise carriage return and blanks).
#pragma once

#include <cstdio>

// True when the stream is an interactive terminal (not a file, a pipe or a
// device such as NUL). Readies it for terminalLineStart().
bool terminalIsInteractive(FILE* stream);

// What takes the cursor to the start of the line and leaves the line empty,
// for lines of at most TERMINAL_LINE_WIDTH columns.
const char* terminalLineStart();

constexpr int TERMINAL_LINE_WIDTH = 79;
