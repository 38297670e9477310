// What `q7340-vxisim status` says about the crate, and its power cycle:
// texts made from the mainframe and its Q7340 module, the same on every
// platform.
#pragma once

#include <string>

#include "sim/mainframe.h"

namespace sim {

// The module at la (up, booting, programming, in the reset handshake), each
// channel's FIFO fill and a request under way with its tag and bytes
// received of announced, replies not yet read, stored files, loaded
// libraries and the flash revisions. Lines end in "\n".
std::string crateStatus(Mainframe& mainframe, int la);

// Powers the module at la off and on (Q7340Module::powerCycle); one line
// that says what it did.
std::string powerCycleCrate(Mainframe& mainframe, int la);

}  // namespace sim
