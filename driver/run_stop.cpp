#include "driver/run_stop.h"

#include <cstdio>

#include "common/console.h"
#include "driver/interruption.h"
#include "driver/progress_view.h"
#include "driver/run_report.h"
#include "vxi/visa_trace.h"

namespace {

constexpr const char* BEFORE_THE_UPDATE = "before the update began";

char step[96] = "before the update began";
bool runOver = false;
bool awaitsReboot = false;

}  // namespace

void runStepReset() {
  runOver = false;
  std::snprintf(step, sizeof step, "%s", BEFORE_THE_UPDATE);
  awaitsReboot = false;
}

void runStepIs(const char* where) {
  stopIfSignalled(false);  // a signal during the step that ends now stops the run here
  runOver = where == nullptr;
  std::snprintf(step, sizeof step, "%s", where != nullptr ? where : "");
}

void runStepIsSegment(const char* format, int32_t segment) {
  stopIfSignalled(false);
  runOver = false;
  std::snprintf(step, sizeof step, format, segment);
}

void runAwaitsReboot(bool awaits) { awaitsReboot = awaits; }

void stopIfSignalled(bool atPrompt) {
  int32_t signal = stopSignalCaught();
  if (signal == 0) return;
  progressViewStop();
  if (atPrompt) consolePuts("\n", consoleOut);
  std::fflush(consoleOut);
  if (!runOver) {
    consolePrintf(consoleErr, "Error: update stopped by %s %s\n", stopSignalName(signal), step);
    if (awaitsReboot) consolePuts("To reboot the Q7340 module, q7340romupdate -R\n", consoleErr);
  }
  std::fflush(consoleErr);
  visaTraceClose();
  if (!runOver) (void)reportFinish(-1);
  std::fflush(consoleOut);
  std::fflush(consoleErr);
  std::fflush(nullptr);
  endBySignal(signal);
}
