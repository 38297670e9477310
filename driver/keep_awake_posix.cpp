// Keeping the station awake on POSIX systems: a console program asks the
// system nothing (a desktop's own inhibitors are the session's matter); the
// run's hold is only noted.
#include "driver/keep_awake.h"

namespace {
bool held = false;
}

void keepAwakeStart() { held = true; }

void keepAwakeEnd() { held = false; }

bool keepAwakeHeld() { return held; }
