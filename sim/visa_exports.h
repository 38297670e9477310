// What the two files of the shared VISA library share: the attribute that
// exports a C name, and the way each exported function reaches the mainframe
// (one CrateCall, sim/crate_link.h).
#pragma once

#include <initializer_list>

#include "sim/crate_link.h"
#include "sim/visa_extra.h"
#include "vxi/visa.h"

// Every exported function is also declared VISA_CALL, VISA's calling
// convention (__stdcall on 32-bit Windows).
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace sim {

// The absent-pointer bits of a call: bit i for the ith pointer given null.
inline uint32_t absentBits(std::initializer_list<const void*> pointers) {
  uint32_t bits = 0;
  int i = 0;
  for (const void* pointer : pointers) bits |= (pointer == nullptr ? 1u : 0u) << i++;
  return bits;
}

// The caller's side of mapped windows (visa_exports_access.cpp): which
// resource manager each session came from, so that closing one forgets the
// windows of everything opened from it.
void rememberOpened(ViSession vi, ViSession rm);
void forgetClosed(ViObject object);

// Makes the call and gives back its answer.
inline CrateAnswer callCrate(CrateCall call) {
  CrateAnswer answer;
  crateCall(call, &answer);
  return answer;
}

// The answer's nth value, 0 when it has none.
inline uint64_t valueOf(const CrateAnswer& answer, size_t n) {
  return n < answer.values.size() ? answer.values[n] : 0;
}

}  // namespace sim
