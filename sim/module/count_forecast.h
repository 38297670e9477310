// The 16-bit channel's two count registers over a stretch of time in which
// only the module's drain changes them (Q7340Module::countForecast): the
// outgoing count stays, the incoming one falls at the drain rate from the
// end of the command the module executes, if any. The
// simulator's VISA library reads them from a forecast between two calls to
// the mainframe process, by the law the module drains by.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sim::module {

struct CountForecast {
  uint32_t incomingUnits = 0;  // transfers in the incoming FIFO at drainedUntil
  uint32_t outgoingUnits = 0;  // transfers in the outgoing FIFO, which stay
  uint32_t unitBytes = 2;
  double drainedUntil = 0;     // the module's clock, seconds
  double credit = 0;           // bytes of drain time not yet used then
  double rate = 0;             // bytes a second; 0: the drain stands still
  // When the module itself next changes a count otherwise (a reply due):
  // the forecast holds before then.
  double changesAt = std::numeric_limits<double>::infinity();

  // The incoming count at time `now` (not before drainedUntil).
  uint32_t incomingAt(double now) const {
    if (rate <= 0 || now <= drainedUntil) return incomingUnits;
    double units = std::floor((credit + (now - drainedUntil) * rate) / unitBytes);
    if (units >= incomingUnits) return 0;
    return incomingUnits - static_cast<uint32_t>(units);
  }
};

}  // namespace sim::module
