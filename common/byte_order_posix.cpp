// Network byte order on POSIX systems: arpa/inet.h.
#include <arpa/inet.h>

#include "common/byte_order.h"

uint32_t hostToNetwork32(uint32_t value) { return htonl(value); }

uint32_t networkToHost32(uint32_t value) { return ntohl(value); }
