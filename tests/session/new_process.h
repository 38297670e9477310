// What a new process of the program starts from, for tests that run the
// program again in the same process (an operator's rerun, a host killed and
// restarted, the fault matrix's rows one after another): the last run's
// channels and device are gone (as the operating system would reclaim them),
// the program's process-wide state is at its start values, and no signal is
// held.
#pragma once

#include <cstdlib>
#include <set>

#include "common/progress.h"
#include "driver/interruption.h"
#include "lwf/lwf.h"
#include "msg/msg.h"
#include "vxi/session_state.h"

inline void startNewProcess() {
  std::set<VxiDevice*> devices;
  for (LwfChannel*& slot : lwfChannels) {
    if (slot == nullptr) continue;
    devices.insert(slot->device);
    lwf_free(slot);
  }
  for (VxiDevice* device : devices) std::free(device);
  lwfChannelsReady = 0;
  msgCmdTimeout = 0;
  msgRequestsUnanswered = 0;
  defaultRM = 0;
  (void)releaseStopSignals();
  progressObserve(nullptr);
}
