// The real clock of the platform, behind elapsedSeconds() and
// sleepMilliseconds(): one source file per platform (clock_posix.cpp,
// clock_windows.cpp), chosen by the build.
#pragma once

#include <cstdint>

// Seconds of a monotonic counter from an arbitrary origin.
double platformElapsedSeconds();

// Sleeps at least the given number of milliseconds (more than 0).
void platformSleepMilliseconds(int32_t milliseconds);
