// The simulator's VISA library with its mainframe in its own process (the
// Windows DLL): one mainframe made on the first call from the Q7SIM_*
// environment variables, living as long as the process, and every call
// carried out on it directly.
#include <cstdlib>

#include "sim/config_env.h"
#include "sim/crate_calls.h"
#include "sim/crate_link.h"

namespace sim {

void crateCall(const CrateCall& call, CrateAnswer* answer) {
  static Mainframe* shared = [] {
    auto* made = new Mainframe(configFromEnvironment());  // lives as long as the process
    made->logEnabled = false;
    made->trace = traceFromEnvironment();
    made->tracePath = made->trace != nullptr ? getenv("Q7SIM_TRACE") : nullptr;
    setCurrent(made);
    return made;
  }();
  applyCall(*shared, call, answer);
}

}  // namespace sim
