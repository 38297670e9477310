// The message tags of the module's requests, each defined once: the server
// dispatches on them, the replay recognises a reboot by them.
#pragma once

#include <cstdint>

namespace sim::module {

// Served from power-up.
constexpr int32_t TAG_EMPTY = 0x5F;
constexpr int32_t TAG_SELF_TEST = 0x60;
constexpr int32_t TAG_DOWNLOAD = 0x68;
constexpr int32_t TAG_REBOOT = 0x7D;

// Added to the server by the known entry points of downloaded modules.
constexpr int32_t TAG_COMMAND = 0x77;
constexpr int32_t TAG_FILE_SIZE = 0x78;
constexpr int32_t TAG_FILE_REMOVE = 0x79;
constexpr int32_t TAG_FILE_READ = 0x7A;
constexpr int32_t TAG_FILE_WRITE = 0x7B;
constexpr int32_t TAG_ROM_REVISIONS = 0x2B;

}  // namespace sim::module
