// The inventory of a crate (--list): the VXI devices of the interface, found
// with VISA's search and attribute reads alone, so that listing sends no
// device a command and disturbs no update.
#pragma once

#include <cstdint>

#include "driver/options.h"

// Prints a head line and one line per device of options->vxiInterface on
// standard output (also when quiet: the list is what was asked for) and
// hands them to the report. 0 when the search worked, also when it found
// nothing; -1 with an "Error: " line when VISA failed.
int32_t listDevices(const UpdateOptions* options);
