// Closed standard streams on Windows. A stream the runtime has a descriptor
// for but no handle is reopened on NUL. A stream the runtime gave no
// descriptor at all (a process started with a null standard handle) cannot be
// reopened: the runtime refuses it, and every write to it would fail. The
// console's own stream is then a stream of its own on NUL, so that the run
// goes on as it does with a closed stream on Linux.
#include "driver/standard_streams.h"

#include <io.h>

#include <cstdio>

#include "common/console.h"

namespace {

bool hasHandle(FILE* stream) {
  int fd = _fileno(stream);
  return fd >= 0 && _get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2;
}

void ensure(FILE* stream, const char* mode, FILE** consoleStream) {
  if (hasHandle(stream)) return;
  if (_fileno(stream) >= 0 && std::freopen("NUL", mode, stream) != nullptr) return;
  // Kept open for the whole run, as the standard streams are.
  if (FILE* null = std::fopen("NUL", mode)) *consoleStream = null;
}

}  // namespace

void standardStreamsEnsure() {
  ensure(stdin, "r", &consoleIn);
  ensure(stdout, "w", &consoleOut);
  ensure(stderr, "w", &consoleErr);
}
