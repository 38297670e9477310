/*
 * Sends the VISA trace into an output file: traceFileOpen opens it and starts the trace with a
 * sink that writes to and releases that file, and traceFileClose ends the trace and reports a
 * failure under the path it kept.
 */
#include "driver/trace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "driver/command_line.h"
#include "driver/driver.h"
#include "driver/file_replace.h"
#include "vxi/visa_trace.h"

namespace {

OutputTarget traceTarget;
// Null while no trace is open, which is what traceFileClose tests.
const char* tracePath = nullptr;

int32_t writeTraceLine(const char* line, size_t size) {
  return fileStreamWrite(&traceTarget, line, size);
}

int32_t closeTraceFile() { return outputTargetRelease(&traceTarget); }

const VisaTraceSink traceSink = {writeTraceLine, closeTraceFile};

}  // namespace

void traceFileError(const char* path, const char* why) {
  char* shown = printableText(path);
  consolePrintf(consoleErr, "Error: cannot write the VISA trace %s: %s\n",
                shown != nullptr ? shown : "", why);
  std::free(shown);
}

int32_t traceFileOpen(const char* path) {
  char why[160];
  if (fileStreamOpen(path, &traceTarget, why, sizeof why) != 0) {
    traceFileError(path, why);
    return -1;
  }
  tracePath = path;
  visaTraceStart(&traceSink, PROGRAM_VERSION);
  return 0;
}

int32_t traceFileClose() {
  if (tracePath == nullptr) return 0;
  const char* path = tracePath;
  // Cleared before closing, so a second call returns 0 without ending the trace again.
  tracePath = nullptr;
  if (visaTraceClose() == 0) return 0;
  traceFileError(path, std::strerror(errno));
  return -1;
}
