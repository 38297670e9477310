// The mainframe process's service: one mainframe, in real time, for every
// client that connects to its endpoint (sim/crate_endpoint.h). POSIX:
// crate_server_posix.cpp.
#pragma once

#include <string>

namespace sim {

struct ServeOptions {
  std::string socketPath;
  std::string lockPath;
  bool isPrivate = false;  // ends when its client goes, instead of after the idle time
};

// Serves until stopped, idle for Q7SIM_IDLE_SECONDS (300) without a client,
// or replaced; the exit status. Another process that already serves the
// endpoint makes this one end at once, with 0.
int serveCrate(const ServeOptions& options);

}  // namespace sim
