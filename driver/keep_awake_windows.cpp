// Keeping the station awake on Windows: ES_SYSTEM_REQUIRED | ES_CONTINUOUS
// holds off sleep for as long as this thread keeps it set, without keeping
// the display on; ES_CONTINUOUS alone ends it. The state is the thread's
// and goes with the process, so a run that is stopped cannot leave it set.
#include <windows.h>

#include "driver/keep_awake.h"

namespace {
bool held = false;
}

void keepAwakeStart() {
  if (held) return;
  held = SetThreadExecutionState(ES_SYSTEM_REQUIRED | ES_CONTINUOUS) != 0;
}

void keepAwakeEnd() {
  if (!held) return;
  SetThreadExecutionState(ES_CONTINUOUS);
  held = false;
}

bool keepAwakeHeld() { return held; }
