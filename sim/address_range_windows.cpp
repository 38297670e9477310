// Reserved host address ranges on Windows: reserved, never committed, pages.
#include <windows.h>

#include "sim/address_range.h"

namespace sim {

void* reserveAddressRange(size_t bytes, size_t* reserved) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  size_t page = system.dwPageSize;
  *reserved = (bytes + page - 1) / page * page;
  return VirtualAlloc(nullptr, *reserved, MEM_RESERVE, PAGE_NOACCESS);
}

void releaseAddressRange(void* range, size_t) { VirtualFree(range, 0, MEM_RELEASE); }

}  // namespace sim
