// A record of every VISA call the program makes, for support: one JSON object
// per line, written and flushed as each call returns. The format is described
// in docs/visa-trace.md. While no trace is open the table in force is the
// provider's own, so the binding pays nothing for it.
#pragma once

#include <cstdint>

#include <cstddef>

// Where the trace's lines go, the file being the caller's: `writeLine` takes
// one whole line and returns 0 or an errno value; `close` ends the file and
// returns 0 or an errno value.
struct VisaTraceSink {
  int32_t (*writeLine)(const char* line, size_t size);
  int32_t (*close)();
};

// Starts tracing into `sink`. `programVersion` goes into the first line.
void visaTraceStart(const VisaTraceSink* sink, const char* programVersion);

// Ends the trace and closes its sink: 0, or -1 with errno set when a line
// of the trace or the close failed (a full disk): the trace then ends after
// its last whole line, and no line is written after the first that failed.
int32_t visaTraceClose();
