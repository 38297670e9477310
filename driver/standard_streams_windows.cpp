// Closed standard streams on Windows: a stream the runtime has no handle for
// is opened on NUL.
#include "driver/standard_streams.h"

#include <io.h>

#include <cstdio>

namespace {

bool hasHandle(FILE* stream) {
  int fd = _fileno(stream);
  return fd >= 0 && _get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2;
}

}  // namespace

void standardStreamsEnsure() {
  if (!hasHandle(stdin)) (void)std::freopen("NUL", "r", stdin);
  if (!hasHandle(stdout)) (void)std::freopen("NUL", "w", stdout);
  if (!hasHandle(stderr)) (void)std::freopen("NUL", "w", stderr);
}
