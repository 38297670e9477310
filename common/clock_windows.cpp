// The real clock on Windows: the performance counter and Sleep. Windows
// sleeps in steps of its timer resolution, about 15.6 ms by default, so a
// 1 ms sleep of the send policy would take 15.6 ms; the first sleep raises
// the resolution to 1 ms for the rest of the run, and the exit puts it back.
#include <windows.h>

#include <timeapi.h>

#include <cstdlib>

#include "common/platform_clock.h"

namespace {

bool resolutionRaised = false;

void restoreResolution() { timeEndPeriod(1); }

}  // namespace

double platformElapsedSeconds() {
  static const double frequency = [] {
    LARGE_INTEGER ticksPerSecond;
    QueryPerformanceFrequency(&ticksPerSecond);
    return static_cast<double>(ticksPerSecond.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

void platformSleepMilliseconds(int32_t milliseconds) {
  if (!resolutionRaised) {
    resolutionRaised = true;
    if (timeBeginPeriod(1) == TIMERR_NOERROR) std::atexit(restoreResolution);
  }
  Sleep(static_cast<DWORD>(milliseconds));
}
