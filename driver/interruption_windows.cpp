// The stop signals on Windows: Ctrl-C and Ctrl-Break through a console control
// handler, and the C runtime's SIGINT, SIGBREAK and SIGTERM (what raise()
// sends), noted as the POSIX build notes its signals. Windows runs the console
// handler on a thread of its own, so every handler only records the first
// signal; the program's thread acts on it at its next poll, and while the
// module programs its flash tells the operator that programming goes on.
//
// A closing console window, a logoff or a shutdown cannot be held: Windows
// ends the process a few seconds after the event whatever a handler does, so
// those events are left to the default handler.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/console.h"
#include "driver/interruption.h"

namespace {

constexpr int RUNTIME_SIGNALS[] = {SIGINT, SIGBREAK, SIGTERM};
constexpr int RUNTIME_SIGNAL_COUNT = 3;
typedef void (*Handler)(int);

volatile LONG caught = 0;  // the first signal noted, written by any handler
volatile LONG count = 0;   // every signal noted
bool installed = false;
Handler previousHandlers[RUNTIME_SIGNAL_COUNT];
bool holding = false;
int32_t firstSignal = 0;  // the first signal taken while holding

void note(LONG signal) {
  InterlockedCompareExchange(&caught, signal, 0);
  InterlockedIncrement(&count);
}

BOOL WINAPI controlHandler(DWORD event) {
  if (event == CTRL_C_EVENT) {
    note(SIGINT);
    return TRUE;
  }
  if (event == CTRL_BREAK_EVENT) {
    note(SIGBREAK);
    return TRUE;
  }
  return FALSE;
}

// The runtime puts the default back before it calls a handler.
void runtimeHandler(int signal) {
  note(signal);
  std::signal(signal, runtimeHandler);
}

void tellHeld(int32_t signal) {
  firstSignal = signal;
  std::fflush(consoleOut);
  consolePrintf(consoleErr, "%s received: programming continues, and the update stops after it.\n",
                stopSignalName(signal));
  std::fflush(consoleErr);
}

void takePending() {
  LONG signal = InterlockedExchange(&caught, 0);
  InterlockedExchange(&count, 0);  // what the hold took counts no more
  if (signal != 0 && firstSignal == 0) tellHeld(signal);
}

}  // namespace

void stopSignalsInstall() {
  if (installed) stopSignalsRestore();  // an earlier run in this process never ended
  InterlockedExchange(&caught, 0);
  InterlockedExchange(&count, 0);
  for (int i = 0; i < RUNTIME_SIGNAL_COUNT; ++i) {
    previousHandlers[i] = std::signal(RUNTIME_SIGNALS[i], runtimeHandler);
    // A signal ignored when the run starts stays ignored.
    if (previousHandlers[i] == SIG_IGN) std::signal(RUNTIME_SIGNALS[i], SIG_IGN);
  }
  // Registered after the runtime's own console handler, so called before it.
  SetConsoleCtrlHandler(controlHandler, TRUE);
  installed = true;
}

void stopSignalsRestore() {
  if (!installed) return;
  SetConsoleCtrlHandler(controlHandler, FALSE);
  for (int i = 0; i < RUNTIME_SIGNAL_COUNT; ++i)
    std::signal(RUNTIME_SIGNALS[i],
                previousHandlers[i] == SIG_ERR ? SIG_DFL : previousHandlers[i]);
  installed = false;
}

int32_t stopSignalCaught() { return holding ? 0 : caught; }

int32_t stopSignalCount() { return holding ? 0 : count; }

void holdStopSignals() {
  holding = true;
  firstSignal = 0;
}

void noteStopSignals() {
  if (holding) takePending();
}

int32_t releaseStopSignals() {
  if (!holding) return 0;
  takePending();
  holding = false;
  return firstSignal;
}

const char* stopSignalName(int32_t signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGBREAK: return "SIGBREAK";
    default: {
      static char name[24];
      std::snprintf(name, sizeof name, "signal %d", signal);
      return name;
    }
  }
}

// Ctrl-C and Ctrl-Break end a console program with STATUS_CONTROL_C_EXIT;
// the runtime's default for a raised SIGTERM is exit status 3.
void endBySignal(int32_t signal) {
  stopSignalsRestore();
  if (signal == SIGINT || signal == SIGBREAK) ExitProcess(STATUS_CONTROL_C_EXIT);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(3);
}
