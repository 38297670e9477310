// The standard streams on Windows. The Microsoft runtimes have no line
// buffering (_IOLBF is full buffering there) and refuse a buffer size of 0
// for it (UCRT ends the process), so standard output is unbuffered. Text
// mode turns every line feed into CR LF: a file's bytes are written with the
// stream in binary mode, and its mode is put back afterwards.
#include <fcntl.h>
#include <io.h>

#include "driver/stream_mode.h"

#include "common/console.h"

void streamsWriteThrough() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

void streamWriteBinary(const void* data, size_t size, FILE* stream) {
  std::fflush(stream);
  int descriptor = _fileno(stream);
  int previous = descriptor >= 0 ? _setmode(descriptor, _O_BINARY) : -1;
  consoleWrite(data, size, stream);
  if (previous != -1) _setmode(descriptor, previous);
}
