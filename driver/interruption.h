// The signals that ask the program to end (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT), taken as the operator meant them.
//
// While a run goes on, such a signal is only noted; the program acts on it
// where it next polls (every wait and every portion of a frame sent reports
// progress, and a prompt's read is cut short by it). While the module
// programs its flash the signals are held: a module interrupted between two
// programming functions is left half updated, so a signal then is a request
// to stop once programming is over.
//
// A signal that is ignored when the run starts (a run under nohup, a
// script's background job) stays ignored throughout, the hold included.
// SIGPIPE is ignored for the whole run: a console whose reader has gone
// loses its output, and the run goes on. SIGKILL cannot be held, and the
// terminal is left alone.
#pragma once

#include <cstdint>

// At the start of a run: SIGPIPE ignored, and a handler that notes the signal
// for each of the four that is not ignored. Forgets a signal noted earlier.
void stopSignalsInstall();

// At the end of a run: every disposition as it was before stopSignalsInstall.
void stopSignalsRestore();

// The first stop signal noted while the signals were not held, or 0.
int32_t stopSignalCaught();

// How many stop signals were noted while the signals were not held: a
// second one asks not to wait any longer.
int32_t stopSignalCount();

// Blocks the four signals (those not ignored); what arrives from now on
// stays pending.
void holdStopSignals();

// Takes the held signals that arrived and, for the first one, tells the
// operator on standard error that programming goes on. Cheap enough to call
// from every poll of a wait. Nothing happens while the signals are not held.
void noteStopSignals();

// Takes what is still pending and unblocks the four signals. The first signal
// that arrived while they were held (or just before), or 0.
int32_t releaseStopSignals();

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"; "signal N" for any other.
const char* stopSignalName(int32_t signal);

// Ends the process the way the signal would have ended it: its default
// disposition, unblocked, raised again. The caller has flushed its output.
[[noreturn]] void endBySignal(int32_t signal);
