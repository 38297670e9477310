// The attributes the simulated mainframe answers (sim/attributes.cpp).
#pragma once

#include "vxi/visa.h"

namespace sim {

// "VI_ATTR_TMO_VALUE" for an attribute the mainframe answers; null otherwise.
const char* attributeName(ViAttr attribute);

// Bytes viGetAttribute writes for the attribute: its type's width, -1 for a
// text (up to 256 bytes with its NUL), 0 for one the simulator does not know.
int attributeBytes(ViAttr attribute);

}  // namespace sim
