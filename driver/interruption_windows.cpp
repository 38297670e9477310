// Holding Ctrl-C and Ctrl-Break on Windows while the module programs its
// flash: a console control handler takes them and tells the program, which
// stops the update once programming is over, with the lines and status of a
// held SIGINT elsewhere. The C runtime's SIGINT, SIGBREAK and SIGTERM (what
// raise() sends) are held the same way. Windows runs the console handler on a
// thread of its own, so the handlers only record the event; the program's
// thread tells the operator at its next poll. A closing console window, a
// logoff or a shutdown cannot be held: Windows ends the process a few seconds
// after the event whatever a handler does, so those events are left to the
// default handler.
#include <windows.h>

#include <csignal>
#include <cstdio>

#include "common/console.h"
#include "driver/interruption.h"

namespace {

const int runtimeSignals[] = {SIGINT, SIGBREAK, SIGTERM};

bool holding = false;
volatile LONG arrived = 0;  // the first held signal, set by a handler
int32_t firstSignal = 0;    // the first held signal the operator was told of
void (*previousHandlers[3])(int);

BOOL WINAPI controlHandler(DWORD event) {
  LONG signal = 0;
  if (event == CTRL_C_EVENT) signal = SIGINT;
  if (event == CTRL_BREAK_EVENT) signal = SIGBREAK;
  if (signal == 0) return FALSE;
  InterlockedCompareExchange(&arrived, signal, 0);
  return TRUE;
}

// The runtime puts the default back before it calls a handler.
void runtimeHandler(int signal) {
  InterlockedCompareExchange(&arrived, signal, 0);
  std::signal(signal, runtimeHandler);
}

void takePending() {
  LONG taken = InterlockedCompareExchange(&arrived, 0, 0);
  if (taken == 0 || firstSignal != 0) return;
  firstSignal = taken;
  std::fflush(consoleOut);
  consolePrintf(consoleErr, "%s received: programming continues, and the update stops after it.\n",
                stopSignalName(taken));
  std::fflush(consoleErr);
}

}  // namespace

void holdStopSignals() {
  InterlockedExchange(&arrived, 0);
  firstSignal = 0;
  for (int i = 0; i < 3; ++i) previousHandlers[i] = std::signal(runtimeSignals[i], runtimeHandler);
  // Registered after the runtime's own console handler, so called before it.
  SetConsoleCtrlHandler(controlHandler, TRUE);
  holding = true;
}

void noteStopSignals() {
  if (holding) takePending();
}

int32_t releaseStopSignals() {
  if (!holding) return 0;
  takePending();
  SetConsoleCtrlHandler(controlHandler, FALSE);
  for (int i = 0; i < 3; ++i)
    std::signal(runtimeSignals[i], previousHandlers[i] == SIG_ERR ? SIG_DFL : previousHandlers[i]);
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
