// Reserved host address ranges on POSIX systems: anonymous mappings without
// access rights.
#include <sys/mman.h>
#include <unistd.h>

#include "sim/address_range.h"

namespace sim {

void* reserveAddressRange(size_t bytes, size_t* reserved) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  *reserved = (bytes + page - 1) / page * page;
  void* range = mmap(nullptr, *reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
  return range == MAP_FAILED ? nullptr : range;
}

void releaseAddressRange(void* range, size_t reserved) { munmap(range, reserved); }

}  // namespace sim
