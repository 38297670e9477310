// The register and memory family of the shared VISA library: viIn, viOut,
// viMoveIn, viMoveOut (each also as its Ex form with a 64-bit offset),
// viPeek and viPoke at 8, 16, 32 and 64 bits, viMapAddress(Ex) and
// viMove(Ex). Every width is exported so that a client finds each symbol;
// the bus itself has no D64 cycle and refuses the 64-bit ones.
//
// Mapped windows: the mainframe hands out an address of its own for a
// window. The caller gets an address range reserved here, inaccessible as
// the mainframe's is, and each peek or poke's address is carried over to the
// mainframe's range at the same offset; an address in no window of this
// process goes over as 0, which no window holds.
#include <cstring>
#include <map>
#include <mutex>

#include "sim/address_range.h"
#include "sim/visa_exports.h"

using sim::absentBits;
using sim::callCrate;
using sim::valueOf;

namespace {

struct ClientWindow {
  uintptr_t host = 0;        // start of the range reserved in this process
  size_t reserved = 0;       // its length
  uint64_t mainframe = 0;    // the window's address in the mainframe
};

struct ClientSide {
  std::mutex mutex;
  std::map<ViSession, ClientWindow> windows;  // by session
  std::map<ViSession, ViSession> openedFrom;  // session -> its resource manager
};

ClientSide& clientSide() {
  static ClientSide* side = new ClientSide;  // lives as long as the process
  return *side;
}

void releaseWindow(ClientSide& side, ViSession vi) {
  auto window = side.windows.find(vi);
  if (window == side.windows.end()) return;
  sim::releaseAddressRange(reinterpret_cast<void*>(window->second.host), window->second.reserved);
  side.windows.erase(window);
}

uint64_t mainframeAddress(ViAddr address) {
  ClientSide& side = clientSide();
  std::lock_guard<std::mutex> hold(side.mutex);
  auto host = reinterpret_cast<uintptr_t>(address);
  for (const auto& [vi, window] : side.windows)
    if (host >= window.host && host - window.host < window.reserved)
      return window.mainframe + (host - window.host);
  return 0;
}

ViStatus mapAddress(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize size,
                    ViBoolean access, ViAddr suggested, ViAddr* address) {
  sim::CrateAnswer answer =
      callCrate({"viMapAddress",
                 {vi, space, offset, size, access, reinterpret_cast<uintptr_t>(suggested)},
                 "", {}, absentBits({address})});
  if (answer.status < VI_SUCCESS) return answer.status;
  ClientWindow window;
  void* range = sim::reserveAddressRange(static_cast<size_t>(size), &window.reserved);
  if (range == nullptr) {
    callCrate({"viUnmapAddress", {vi}});
    return VI_ERROR_ALLOC;
  }
  window.host = reinterpret_cast<uintptr_t>(range);
  window.mainframe = valueOf(answer, 0);
  ClientSide& side = clientSide();
  std::lock_guard<std::mutex> hold(side.mutex);
  side.windows[vi] = window;
  *address = range;
  return answer.status;
}

template <typename T>
ViStatus inOf(const char* function, ViSession vi, ViUInt16 space, ViBusAddress64 offset,
              T* value) {
  sim::CrateAnswer answer =
      callCrate({"in", {vi, space, offset, sizeof(T)}, function, {}, absentBits({value})});
  if (answer.status == VI_SUCCESS) *value = static_cast<T>(valueOf(answer, 0));
  return answer.status;
}

ViStatus outOf(const char* function, ViSession vi, ViUInt16 space, ViBusAddress64 offset,
               int width, uint64_t value) {
  return callCrate({"out", {vi, space, offset, static_cast<uint64_t>(width), value}, function})
      .status;
}

template <typename T>
ViStatus moveInOf(const char* function, ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                  ViBusSize count, T* buffer) {
  if (count > sim::CRATE_MAX_MOVE_BYTES / sizeof(T)) return VI_ERROR_ALLOC;
  sim::CrateAnswer answer =
      callCrate({"moveIn", {vi, space, offset, count, sizeof(T)}, function, {}, absentBits({buffer})});
  if (buffer != nullptr && answer.data.size() == count * sizeof(T))
    memcpy(buffer, answer.data.data(), answer.data.size());
  return answer.status;
}

template <typename T>
ViStatus moveOutOf(const char* function, ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                   ViBusSize count, const T* buffer) {
  if (count > sim::CRATE_MAX_MOVE_BYTES / sizeof(T)) return VI_ERROR_ALLOC;
  std::vector<uint8_t> bytes;
  if (buffer != nullptr) {
    const auto* first = reinterpret_cast<const uint8_t*>(buffer);
    bytes.assign(first, first + count * sizeof(T));
  }
  return callCrate({"moveOut", {vi, space, offset, count, sizeof(T)}, function, std::move(bytes),
                    absentBits({buffer})})
      .status;
}

template <typename T>
ViStatus peekOf(const char* function, ViSession vi, ViAddr address, T* value) {
  sim::CrateAnswer answer =
      callCrate({"peek", {vi, mainframeAddress(address), sizeof(T)}, function});
  if (value != nullptr) *value = static_cast<T>(valueOf(answer, 0));
  return answer.status;
}

ViStatus pokeOf(const char* function, ViSession vi, ViAddr address, int width, uint64_t value) {
  return callCrate({"poke",
                    {vi, mainframeAddress(address), static_cast<uint64_t>(width), value},
                    function})
      .status;
}

ViStatus moveOf(const char* function, ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset,
                ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset,
                ViUInt16 destWidth, ViBusSize count) {
  return callCrate({"move",
                    {vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, count},
                    function})
      .status;
}

}  // namespace

namespace sim {

void rememberOpened(ViSession vi, ViSession rm) {
  ClientSide& side = clientSide();
  std::lock_guard<std::mutex> hold(side.mutex);
  side.openedFrom[vi] = rm;
}

void forgetClosed(ViObject object) {
  ClientSide& side = clientSide();
  std::lock_guard<std::mutex> hold(side.mutex);
  for (auto opened = side.openedFrom.begin(); opened != side.openedFrom.end();) {
    if (opened->second == object || opened->first == object) {
      releaseWindow(side, opened->first);
      opened = side.openedFrom.erase(opened);
    } else {
      ++opened;
    }
  }
  releaseWindow(side, object);
}

}  // namespace sim

// viIn, viOut, viMoveIn and viMoveOut of one width, with or without "Ex".
#define SIM_REGISTER_CALLS(BITS, OFFSET, SUFFIX)                                            \
  SIM_EXPORT ViStatus VISA_CALL viIn##BITS##SUFFIX(ViSession vi, ViUInt16 space,            \
                                                   OFFSET offset, ViUInt##BITS* value) {    \
    return inOf("viIn" #BITS #SUFFIX, vi, space, offset, value);                            \
  }                                                                                         \
  SIM_EXPORT ViStatus VISA_CALL viOut##BITS##SUFFIX(ViSession vi, ViUInt16 space,           \
                                                    OFFSET offset, ViUInt##BITS value) {    \
    return outOf("viOut" #BITS #SUFFIX, vi, space, offset, BITS / 8, value);                \
  }                                                                                         \
  SIM_EXPORT ViStatus VISA_CALL viMoveIn##BITS##SUFFIX(                                     \
      ViSession vi, ViUInt16 space, OFFSET offset, ViBusSize count, ViUInt##BITS* buffer) { \
    return moveInOf("viMoveIn" #BITS #SUFFIX, vi, space, offset, count, buffer);            \
  }                                                                                         \
  SIM_EXPORT ViStatus VISA_CALL viMoveOut##BITS##SUFFIX(                                    \
      ViSession vi, ViUInt16 space, OFFSET offset, ViBusSize count, ViUInt##BITS* buffer) { \
    return moveOutOf("viMoveOut" #BITS #SUFFIX, vi, space, offset, count, buffer);          \
  }

// VISA declares the peeks and pokes void. These leave the access's status
// in the return register, where a void caller ignores it and a client that
// declares a status (pyvisa 1.11 checks one) finds a real one, not whatever
// the register held.
#define SIM_WIDTH_FAMILY(BITS)                                             \
  SIM_REGISTER_CALLS(BITS, ViBusAddress, )                                 \
  SIM_REGISTER_CALLS(BITS, ViBusAddress64, Ex)                             \
  SIM_EXPORT ViStatus VISA_CALL viPeek##BITS(ViSession vi, ViAddr address, \
                                             ViUInt##BITS* value) {        \
    return peekOf("viPeek" #BITS, vi, address, value);                     \
  }                                                                        \
  SIM_EXPORT ViStatus VISA_CALL viPoke##BITS(ViSession vi, ViAddr address, \
                                             ViUInt##BITS value) {         \
    return pokeOf("viPoke" #BITS, vi, address, BITS / 8, value);           \
  }

SIM_WIDTH_FAMILY(8)
SIM_WIDTH_FAMILY(16)
SIM_WIDTH_FAMILY(32)
SIM_WIDTH_FAMILY(64)

#undef SIM_WIDTH_FAMILY
#undef SIM_REGISTER_CALLS

SIM_EXPORT ViStatus VISA_CALL viMapAddress(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                 ViBusSize size, ViBoolean access, ViAddr suggested,
                                 ViAddr* address) {
  return mapAddress(vi, space, offset, size, access, suggested, address);
}
SIM_EXPORT ViStatus VISA_CALL viMapAddressEx(ViSession vi, ViUInt16 space, ViBusAddress64 offset,
                                   ViBusSize size, ViBoolean access, ViAddr suggested,
                                   ViAddr* address) {
  return mapAddress(vi, space, offset, size, access, suggested, address);
}
SIM_EXPORT ViStatus VISA_CALL viUnmapAddress(ViSession vi) {
  ViStatus status = callCrate({"viUnmapAddress", {vi}}).status;
  if (status >= VI_SUCCESS) {
    ClientSide& side = clientSide();
    std::lock_guard<std::mutex> hold(side.mutex);
    releaseWindow(side, vi);
  }
  return status;
}

SIM_EXPORT ViStatus VISA_CALL viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset,
                           ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress destOffset,
                           ViUInt16 destWidth, ViBusSize count) {
  return moveOf("viMove", vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth,
                count);
}
SIM_EXPORT ViStatus VISA_CALL viMoveEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset,
                             ViUInt16 srcWidth, ViUInt16 destSpace, ViBusAddress64 destOffset,
                             ViUInt16 destWidth, ViBusSize count) {
  return moveOf("viMoveEx", vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth,
                count);
}
