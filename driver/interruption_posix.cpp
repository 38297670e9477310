// The stop signals on POSIX systems: sigaction, sigprocmask, sigtimedwait.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "common/console.h"
#include "driver/interruption.h"

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int STOP_SIGNAL_COUNT = 4;

// Written by the handler only (which blocks the four while it runs); read in
// normal context.
volatile sig_atomic_t caught = 0;
volatile sig_atomic_t count = 0;

bool installed = false;
struct sigaction previousActions[STOP_SIGNAL_COUNT];
struct sigaction previousPipe;

bool holding = false;
int32_t firstSignal = 0;  // the first stop signal taken while holding
sigset_t previousMask;

void noteSignal(int signal) {
  if (caught == 0) caught = signal;
  count = count + 1;
}

bool ignored(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

// The stop signals whose disposition is not "ignore".
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : STOP_SIGNALS) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && !ignored(current)) sigaddset(&set, signal);
  }
  return set;
}

void tellHeld(int32_t signal) {
  firstSignal = signal;
  std::fflush(consoleOut);
  consolePrintf(consoleErr, "%s received: programming continues, and the update stops after it.\n",
               stopSignalName(signal));
  std::fflush(consoleErr);
}

// Takes every pending stop signal without waiting, and one the handler noted
// just before the hold began.
void takePending() {
  if (caught != 0) {
    int32_t signal = caught;
    caught = 0;
    count = 0;  // what the hold took counts no more
    if (firstSignal == 0) tellHeld(signal);
  }
  sigset_t set = stopSignals();
  const timespec now = {0, 0};
  for (int taken = sigtimedwait(&set, nullptr, &now); taken > 0;
       taken = sigtimedwait(&set, nullptr, &now)) {
    if (firstSignal == 0) tellHeld(taken);
  }
}

}  // namespace

void stopSignalsInstall() {
  if (installed) stopSignalsRestore();  // an earlier run in this process never ended
  caught = 0;
  count = 0;
  struct sigaction handler = {};
  handler.sa_handler = noteSignal;
  // No SA_RESTART: a read at a prompt returns with EINTR, so that the
  // program can act on the signal there.
  handler.sa_flags = 0;
  sigemptyset(&handler.sa_mask);
  for (int signal : STOP_SIGNALS) sigaddset(&handler.sa_mask, signal);
  for (int i = 0; i < STOP_SIGNAL_COUNT; ++i) {
    sigaction(STOP_SIGNALS[i], nullptr, &previousActions[i]);
    if (!ignored(previousActions[i])) sigaction(STOP_SIGNALS[i], &handler, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previousPipe);
  installed = true;
}

void stopSignalsRestore() {
  if (!installed) return;
  for (int i = 0; i < STOP_SIGNAL_COUNT; ++i)
    sigaction(STOP_SIGNALS[i], &previousActions[i], nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
  installed = false;
}

int32_t stopSignalCaught() { return holding ? 0 : caught; }

int32_t stopSignalCount() { return holding ? 0 : count; }

void holdStopSignals() {
  sigset_t set = stopSignals();
  sigprocmask(SIG_BLOCK, &set, &previousMask);
  holding = true;
  firstSignal = 0;
}

void noteStopSignals() {
  if (holding) takePending();
}

int32_t releaseStopSignals() {
  if (!holding) return 0;
  takePending();
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  holding = false;
  return firstSignal;
}

const char* stopSignalName(int32_t signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: {
      static char name[24];
      std::snprintf(name, sizeof name, "signal %d", signal);
      return name;
    }
  }
}

void endBySignal(int32_t signal) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);  // not reached for the four stop signals
}
