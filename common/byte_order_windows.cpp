// Network byte order on Windows: the sockets library (ws2_32).
#include <winsock2.h>

#include "common/byte_order.h"

uint32_t hostToNetwork32(uint32_t value) { return htonl(value); }

uint32_t networkToHost32(uint32_t value) { return ntohl(value); }
