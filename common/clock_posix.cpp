// The real clock on POSIX systems: CLOCK_MONOTONIC and nanosleep.
#include <cerrno>
#include <ctime>

#include "common/platform_clock.h"

double platformElapsedSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void platformSleepMilliseconds(int32_t milliseconds) {
  timespec rest{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}
