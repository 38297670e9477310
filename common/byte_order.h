// Big-endian conversion of 32-bit words: the module is big-endian, and the
// integers inside request bodies go to it in network byte order. The sockets
// library's htonl does the work, found where each platform keeps it
// (byte_order_posix.cpp, byte_order_windows.cpp).
#pragma once

#include <cstdint>

// htonl: a host-order word in network (big-endian) order.
uint32_t hostToNetwork32(uint32_t value);

// ntohl: a network-order word in host order.
uint32_t networkToHost32(uint32_t value);
