#include "driver/run_stop.h"

#include <cstdio>

#include "common/clock.h"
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
bool finishing = false;  // a stop waits for the frame being written to be whole

// The last frame written, as the send's last report told: whether it is only
// partly in the module's FIFO, and when the module last took bytes of it.
// Only a send's reports change it: a send serves the receive side while it
// waits for room, so the wait for the rest of a reply may come in the middle
// of a frame; and a send that broke off leaves its frame half written until
// the next one starts.
bool halfWritten = false;
double lastTaken = 0;

// A send of this run that gave up in the middle of its frame: how much of it
// the module holds. No send finishes it; the later requests of the run go
// into its rest.
bool brokenOff = false;
bool abandoned = false;  // the half-written frame is the one given up
int64_t brokenDone = 0;
int64_t brokenTotal = 0;

void followTheSend(const ProgressReport* report) {
  if (report->kind == PROGRESS_FRAME_SENT) lastTaken = elapsedSeconds();
  if (report->kind == PROGRESS_FRAME_SENT || report->kind == PROGRESS_ROOM_WAIT ||
      report->kind == PROGRESS_FRAME_BROKEN) {
    halfWritten = report->done > 0 && report->done < report->total;
    abandoned = report->kind == PROGRESS_FRAME_BROKEN && halfWritten;
  }
  if (abandoned && !brokenOff) {
    brokenOff = true;
    brokenDone = report->done;
    brokenTotal = report->total;
  }
}

// How long the module has taken no byte of the frame being written.
double stalledFor(const ProgressReport* report) {
  if (report->kind == PROGRESS_ROOM_WAIT) return report->seconds;
  return elapsedSeconds() - lastTaken;
}

void tellOutOfStepRecovery() {
  consolePuts("The module's channel is now out of step: the module takes whatever is sent to it "
              "next, a reboot request of -R included, as the rest of that request.\n"
              "To bring it back, power-cycle the VXI mainframe, then run q7340romupdate again.\n",
              consoleErr);
  reportModuleChannel(ModuleChannel::outOfStep);
}

void tellBrokenOff(bool programming) {
  consolePrintf(consoleErr,
                "A request to the module was broken off after %lld of its %lld bytes, so the "
                "module holds only part of it.\n",
                static_cast<long long>(brokenDone), static_cast<long long>(brokenTotal));
  if (programming)
    consolePuts("A programming function of this run went unanswered and may still be running: "
                "do not power-cycle the VXI mainframe for a few minutes.\n",
                consoleErr);
  tellOutOfStepRecovery();
}

// Why a request was left half written.
enum class GaveUp { no, stalled, secondSignal };

void tellOutOfStep(int32_t signal, GaveUp why) {
  if (why == GaveUp::stalled)
    consolePrintf(consoleErr,
                  "The module took no byte of the request being sent for %.0f s, so the request "
                  "was left unfinished.\n",
                  FINISH_STALL_SECONDS);
  else
    consolePrintf(consoleErr,
                  "A second %s came before the request being sent was finished, so it was left "
                  "unfinished.\n",
                  stopSignalName(signal));
  tellOutOfStepRecovery();
}

[[noreturn]] void stopNow(int32_t signal, bool atPrompt, GaveUp gaveUp) {
  progressViewStop();
  if (atPrompt) consolePuts("\n", consoleOut);
  std::fflush(consoleOut);
  if (!runOver) {
    consolePrintf(consoleErr, "Error: update stopped by %s %s\n", stopSignalName(signal), step);
    if (gaveUp != GaveUp::no) {
      tellOutOfStep(signal, gaveUp);
    } else if (brokenOff) {
      tellBrokenOff(false);
    } else if (awaitsReboot) {
      consolePuts("To reboot the Q7340 module, q7340romupdate -R\n", consoleErr);
    }
  }
  std::fflush(consoleErr);
  visaTraceClose();
  if (!runOver) (void)reportFinish(-1);
  std::fflush(consoleOut);
  std::fflush(consoleErr);
  std::fflush(nullptr);
  endBySignal(signal);
}

// After a failed run with a request that went unanswered.
void adviseOnUnansweredRequest(bool programming) {
  reportModuleChannel(ModuleChannel::requestUnanswered);
  if (programming)
    consolePuts("A request of this run went unanswered: the module may still be running a "
                "programming function, or hold part of the request and take what is sent next "
                "as the rest of it.\n"
                "Do not reboot or power-cycle it while it may be programming: wait a few minutes, "
                "then run q7340romupdate again; if that run fails the same way, power-cycle the "
                "VXI mainframe and run it once more.\n",
                consoleErr);
  else
    consolePuts("A request of this run went unanswered: the module may still be working on it, "
                "or hold part of it and take what is sent next as the rest of it.\n"
                "Run q7340romupdate again; if that run fails the same way, power-cycle the VXI "
                "mainframe and run it once more.\n",
                consoleErr);
}

}  // namespace

void runStepReset() {
  runOver = false;
  finishing = false;
  halfWritten = false;
  brokenOff = false;
  abandoned = false;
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

void stopIfDue(const ProgressReport* report) {
  followTheSend(report);
  noteStopSignals();  // while programming: tells the operator it goes on
  int32_t signal = stopSignalCaught();
  if (signal == 0) return;
  // A frame that a send gave up has nobody to finish it.
  if (!halfWritten || abandoned) stopNow(signal, false, GaveUp::no);
  // Cutting the frame short would leave the module waiting for its rest.
  if (!finishing) {
    finishing = true;
    progressViewSubject("stopping: finishing the request to the module");
  }
  if (stopSignalCount() > 1) stopNow(signal, false, GaveUp::secondSignal);
  if (stalledFor(report) > FINISH_STALL_SECONDS) stopNow(signal, false, GaveUp::stalled);
}

void stopIfSignalled(bool atPrompt) {
  int32_t signal = stopSignalCaught();
  if (signal == 0) return;
  stopNow(signal, atPrompt, GaveUp::no);
}

void adviseOnModuleChannel(bool failed, bool unanswered, bool programming) {
  if (brokenOff)
    tellBrokenOff(programming);
  else if (failed && unanswered)
    adviseOnUnansweredRequest(programming);
}
