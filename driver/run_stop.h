// Stopping a run on a signal outside programming. The run says where it is
// as it goes; when a stop signal has been noted, the next poll (a progress
// report, a prompt's read) erases the progress line, tells the operator on
// standard error which signal stopped which step (and, once the module is
// programmed but not yet rebooted, how to reboot it), writes the report if
// one was asked for, and ends the process as the signal would have.
#pragma once

#include <cstdint>

// From the start of a run: "before the update began", nothing programmed.
void runStepReset();

// What the run is doing now, as the end of the sentence "update stopped by
// SIGINT ..." ("while downloading ROM segment 1", "at the reboot question").
// Null: the run is over (the closing prompt); a signal then ends the program
// without a line. A signal noted during the step that ends here stops the
// run first, in that step's name: not every step polls.
void runStepIs(const char* where);
void runStepIsSegment(const char* format, int32_t segment);  // format with one %d

// Whether the module holds newly programmed segments that need a reboot the
// run has not yet asked for.
void runAwaitsReboot(bool awaits);

// Acts on a stop signal noted outside the hold; returns when there is none.
// `atPrompt`: a prompt or question stands without its line end.
void stopIfSignalled(bool atPrompt);
