// A VISA call that came as a message, carried out on a mainframe: the one
// place that knows which arguments, texts and results each call's message
// holds. The mainframe process runs every client's call through it, and the
// in-process DLL form its own.
#pragma once

#include "sim/crate_messages.h"
#include "sim/mainframe.h"

namespace sim {

// Carries out the call and fills the answer (not its diagnostics). An
// unknown function answers VI_ERROR_NSUP_OPER.
void applyCall(Mainframe& mainframe, const CrateCall& call, CrateAnswer* answer);

// The resource manager a successful call opened, or 0; the mainframe process
// closes these when their client goes.
ViSession openedResourceManager(const CrateCall& call, const CrateAnswer& answer);

}  // namespace sim
