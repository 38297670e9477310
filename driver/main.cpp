// The program: its exit status is the entry's (-1 reaches the shell as 255).
// The system's entry point, which hands over the arguments as UTF-8, is the
// platform's (main_posix.cpp, main_windows.cpp).
#include "driver/main.h"

#include "driver/driver.h"
#include "driver/standard_streams.h"
#include "driver/stream_mode.h"

int programMain(int argc, const char* const argv[]) {
  standardStreamsEnsure();
  // Every line goes out when it ends, also into a pipe or a log file, so that
  // a log is live and its standard output and standard error lines keep the
  // order in which they were written.
  streamsWriteThrough();
  return q7340Main(argc, argv);
}
