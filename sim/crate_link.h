// How the simulator's VISA library reaches its mainframe: one call, one
// answer. One file per form, chosen by CMake: crate_link_posix.cpp talks to
// the mainframe process over a Unix-domain socket (starting it when none
// serves the state file); crate_link_inprocess.cpp keeps the mainframe in the
// library's own process (the Windows DLL).
#pragma once

#include "sim/crate_messages.h"

namespace sim {

// Carries out the call on the mainframe; the answer's diagnostics are
// written to standard error. When no mainframe can be reached the answer is
// VI_ERROR_SYSTEM_ERROR, after one line on standard error that says why.
void crateCall(const CrateCall& call, CrateAnswer* answer);

}  // namespace sim
