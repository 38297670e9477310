// How the program's standard streams carry bytes: the operating system's
// and its C runtime's matter, one file per platform.
#pragma once

#include <cstdio>

// Standard output as the run wants it: every piece written goes out at once,
// in a pipe or a log file as on a terminal (the console layer flushes each
// write as well), in the buffering mode this C runtime accepts.
void streamsWriteThrough();

// Writes `size` bytes to `stream` unchanged, as a file's bytes: no line end
// is translated on the way, where the runtime would translate them.
void streamWriteBinary(const void* data, size_t size, FILE* stream);
