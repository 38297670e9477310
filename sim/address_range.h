// Host address ranges for mapped windows: reserved, never readable or
// writable, so that a program that dereferences a window address instead of
// calling viPeek or viPoke faults at once. One file per platform
// (address_range_posix.cpp: mmap; address_range_windows.cpp: VirtualAlloc).
#pragma once

#include <cstddef>

namespace sim {

// Reserves at least `bytes` (whole pages, told in *reserved); null when the
// system has no room.
void* reserveAddressRange(size_t bytes, size_t* reserved);

// Gives back a range from reserveAddressRange.
void releaseAddressRange(void* range, size_t reserved);

}  // namespace sim
