// What the program asks of the console's terminal: whether a stream is one,
// how wide it is, and dropping what the operator typed ahead of a question.
// The calls of the operating system stay behind these few functions.
#pragma once

#include <cstdint>
#include <cstdio>

// Columns assumed when the width of a terminal cannot be read.
constexpr int32_t DEFAULT_TERMINAL_COLUMNS = 80;

// Whether the stream is a terminal (false for files, pipes and memory streams).
bool terminalIsInteractive(FILE* stream);

// The columns of the terminal behind the stream, or DEFAULT_TERMINAL_COLUMNS.
int32_t terminalColumns(FILE* stream);

// What takes the cursor to the start of the terminal's line and leaves the
// line empty: "\r\033[K" where the terminal takes ANSI sequences; a carriage
// return, blanks over the line and a carriage return where it does not (an
// older Windows console).
const char* terminalLineStart(FILE* stream);

// Drops input typed ahead on a terminal, in the terminal and in the stream's
// own buffer, so that the next read waits for a fresh line. Nothing happens
// when the stream is a file or a pipe: scripted answers are written ahead on
// purpose.
void terminalDiscardTypeAhead(FILE* in);
