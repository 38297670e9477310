// The program's console: its three streams and the one output layer that
// every line of console text goes through.
//
// The streams are standard input, output and error; tests point them at
// files of their own to run the program's entry in-process and compare
// transcripts byte for byte.
//
// Each piece of text written through the layer is shown first to the
// listeners (the progress view erases its line there, the run report keeps
// the error lines), then written and flushed at once: a line reaches its
// stream when it ends, also into a pipe or a log file, and the two streams
// keep the order in which they were written. A write that fails (a pipe whose
// reader has gone, a full disk) is never a reason to stop: the program may be
// in the middle of programming the module's flash. The failure is kept, and
// the run, once over, says so and fails.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

extern FILE* consoleIn;
extern FILE* consoleOut;
extern FILE* consoleErr;

// printf to `stream` through the layer.
void consolePrintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void consoleVprintf(FILE* stream, const char* format, va_list arguments);
// fputs to `stream` through the layer.
void consolePuts(const char* text, FILE* stream);
// `size` bytes to `stream` through the layer.
void consoleWrite(const void* data, size_t size, FILE* stream);

// Called with each piece of text written to consoleOut or consoleErr, before
// it is written; `error` tells which. Text written to any other stream is not
// shown to listeners.
typedef void (*ConsoleListener)(bool error, const char* text, size_t size);

// The system's error number of the first write to `stream` (consoleOut or
// consoleErr) that failed since the last call, or 0; the next call starts
// afresh.
int consoleTakeFailure(FILE* stream);

// Adds a listener; at most four, a fifth is not added.
void consoleListen(ConsoleListener listener);
// Removes every listener.
void consoleListenersClear();
