// Stopping a run on a signal outside programming. The run says where it is
// as it goes; when a stop signal has been noted, the next poll (the report of
// a wait, a prompt's read, the start of a step) erases the progress line,
// tells the operator on standard error which signal stopped which step (and,
// once the module is programmed but not yet rebooted, how to reboot it),
// writes the report if one was asked for, and ends the process as the signal
// would have.
//
// A request is never left half written: a stop that comes while a frame is
// being written into the module's FIFO takes effect once the frame is whole.
// When the module takes no byte of it for FINISH_STALL_SECONDS, or a second
// stop signal comes, the run gives up and says that the module's channel is
// out of step and what brings it back. A send that broke off in the middle of
// its frame (a bus error, a module that stopped taking bytes) leaves the
// channel out of step too: a stop then takes effect at once, and the end of
// the run says so.
#pragma once

#include <cstdint>

#include "common/progress.h"

// How long a module may take no byte of a request being finished after a stop.
constexpr double FINISH_STALL_SECONDS = 10.0;

// From the start of a run: "before the update began", nothing programmed.
void runStepReset();

// What the run is doing now, as the end of the sentence "update stopped by
// SIGINT ..." ("while downloading ROM segment 1", "at the reboot question").
// Null: the run is over (the closing prompt); a signal then ends the program
// without a line. A signal noted during the step that ends here stops the
// run first, in that step's name.
void runStepIs(const char* where);
void runStepIsSegment(const char* format, int32_t segment);  // format with one %d

// Whether the module holds newly programmed segments that need a reboot the
// run has not yet asked for.
void runAwaitsReboot(bool awaits);

// The one place that decides whether a stop is due, asked by every pass of
// every wait with its report: returns when none is due, or while a request
// frame is being finished; otherwise ends the process.
void stopIfDue(const ProgressReport* report);

// The same between waits (a prompt, the start of a step), where no frame is
// half written. `atPrompt`: a prompt or question stands without its line end.
void stopIfSignalled(bool atPrompt);

// At the end of a run, on standard error: that the module's channel is out
// of step when a send of the run broke off in the middle of its frame (the
// module holds part of a request, whatever the run's status); otherwise,
// after a failed run with a request that went unanswered, what the module
// may still be doing and how to bring it back. `programming`: a programming
// function went unanswered, so the module may still be writing its flash and
// must not lose power.
void adviseOnModuleChannel(bool failed, bool unanswered, bool programming);
