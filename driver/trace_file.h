// The file of the VISA trace (--visa-trace=FILE): opened by the rules of the
// operator's output files, written a whole line at a time.
#pragma once

#include <cstdint>

// Opens the trace's file and starts tracing into it: 0, or -1 with its error
// line.
int32_t traceFileOpen(const char* path);

// Ends the trace: 0, or -1 with its error line when a line or the close
// failed (the trace then ends after its last whole line). Nothing when no
// trace was opened.
int32_t traceFileClose();

// The trace's error line for `path`.
void traceFileError(const char* path, const char* why);
