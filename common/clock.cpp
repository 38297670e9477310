// The elapsed-seconds timer and the millisecond sleep: the real clock is the
// platform's (common/platform_clock.h), the virtual clock one process-wide
// counter of seconds.
#include "common/clock.h"

#include "common/platform_clock.h"

namespace {
bool virtualClock = false;
int64_t virtualNanos = 0;  // whole nanoseconds, so that sums of sleeps stay exact
}  // namespace

double elapsedSeconds() {
  if (virtualClock) return static_cast<double>(virtualNanos) * 1e-9;
  return platformElapsedSeconds();
}

void sleepMilliseconds(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  if (virtualClock) {
    virtualNanos += int64_t{milliseconds} * 1000000;
    return;
  }
  platformSleepMilliseconds(milliseconds);
}

void clockUseVirtual(double startSeconds) {
  virtualClock = true;
  virtualNanos = static_cast<int64_t>(startSeconds * 1e9 + 0.5);
}

bool clockIsVirtual() { return virtualClock; }

void clockCharge(double seconds) {
  if (virtualClock && seconds > 0) virtualNanos += static_cast<int64_t>(seconds * 1e9 + 0.5);
}
