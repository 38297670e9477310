// The standard streams on POSIX systems: line buffering, and no translation
// of line ends ever.
#include "driver/stream_mode.h"

#include "common/console.h"

void streamsWriteThrough() { std::setvbuf(stdout, nullptr, _IOLBF, 0); }

void streamWriteBinary(const void* data, size_t size, FILE* stream) {
  consoleWrite(data, size, stream);
}
