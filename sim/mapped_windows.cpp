// Mapped windows of the simulated mainframe and the single accesses through
// them: viMapAddress, viUnmapAddress, and the peeks and pokes of every width.
#include "common/clock.h"
#include "sim/address_range.h"
#include "sim/traced.h"
#include "sim/visa_extra.h"

namespace sim {

// ---- Windows --------------------------------------------------------------------

ViStatus Mainframe::viMapAddress(ViSession vi, ViUInt16 space, ViBusAddress offset,
                                 ViBusSize size, ViBoolean access, ViAddr suggested,
                                 ViAddr* address) {
  // The call is logged with space, offset and size as its arguments; the body runs only when no
  // injected fault fires, and the checks below run in order, so a resource manager answers
  // VI_ERROR_NSUP_OPER before its parameters are looked at.
  return traced("viMapAddress", vi, {space, offset, size}, "", std::nullopt, [&]() -> ViStatus {
    Session* session = lookup(vi, {Kind::Instrument, Kind::MemAcc, Kind::ResourceManager});
    if (session == nullptr) return VI_ERROR_INV_OBJECT;
    if (session->kind == Kind::ResourceManager) return VI_ERROR_NSUP_OPER;
    if (address == nullptr) return VI_ERROR_INV_PARAMETER;
    // Only a plain mapping is taken: access must be VI_FALSE and no suggested address may be
    // given.
    if (access != VI_FALSE || suggested != nullptr) return VI_ERROR_INV_PARAMETER;
    if (lockedByOther(vi, *session)) return VI_ERROR_RSRC_LOCKED;
    // A session holds at most one window; it must be unmapped before another is mapped.
    if (session->window) return VI_ERROR_WINDOW_MAPPED;
    if (size == 0) return VI_ERROR_INV_SIZE;
    uint64_t busBase = 0;
    ViStatus status = busAddressOf(*session, space, offset, size, &busBase);
    // busAddressOf reports a range that leaves the session's reach as VI_ERROR_INV_LENGTH, which
    // viMapAddress gives as VI_ERROR_INV_SIZE.
    if (status == VI_ERROR_INV_LENGTH) return VI_ERROR_INV_SIZE;
    if (status != VI_SUCCESS) return status;
    // A range the program can hold addresses of but never read or write.
    size_t reserved = 0;
    // reserved receives the whole-page length actually reserved, which releaseWindow needs to give
    // the range back.
    void* range = reserveAddressRange(static_cast<size_t>(size), &reserved);
    if (range == nullptr) return VI_ERROR_ALLOC;
    Window window;
    window.space = space;
    window.busBase = busBase;
    window.size = size;
    window.host = reinterpret_cast<uintptr_t>(range);
    window.reservedBytes = reserved;
    // The window is stored only after the range exists, so a failed reservation leaves the session
    // unmapped.
    session->window = window;
    *address = range;
    return VI_SUCCESS;
  });
}

ViStatus Mainframe::viUnmapAddress(ViSession vi) {
  return traced("viUnmapAddress", vi, {}, "", std::nullopt, [&]() -> ViStatus {
    Session* session = lookup(vi, {Kind::Instrument, Kind::MemAcc, Kind::ResourceManager});
    if (session == nullptr) return VI_ERROR_INV_OBJECT;
    if (session->kind == Kind::ResourceManager) return VI_ERROR_NSUP_OPER;
    if (!session->window) return VI_ERROR_WINDOW_NMAPPED;
    releaseWindow(*session);
    return VI_SUCCESS;
  });
}

// Does nothing when no window is mapped; otherwise it returns the reserved pages and clears the
// window, so the session can map again.
void Mainframe::releaseWindow(Session& session) {
  if (!session.window) return;
  releaseAddressRange(reinterpret_cast<void*>(session.window->host), session.window->reservedBytes);
  session.window.reset();
}

// The host address must lie wholly in the window and be a multiple of the width. Example: window
// host H, size 64, width 4: H+60 passes (60+4 = 64), H+62 fails both tests; with busBase 0xE000,
// H+6 gives 0xE006. The lower-bound test comes first, so the subtraction never wraps.
std::optional<uint64_t> Mainframe::windowTranslate(ViSession vi, ViAddr address, int width) {
  Session* session = lookup(vi, {Kind::Instrument, Kind::MemAcc});
  uintptr_t host = reinterpret_cast<uintptr_t>(address);
  if (session == nullptr || !session->window || host < session->window->host ||
      host - session->window->host + width > session->window->size || host % width != 0) {
    ++counters.outOfWindow;
    return std::nullopt;
  }
  return session->window->busBase + (host - session->window->host);
}

// Only A16 windows are searched; this neither counts nor logs, unlike windowTranslate.
uintptr_t Mainframe::windowAddressOf(ViSession vi, uint64_t a16Address) const {
  auto it = sessions.find(vi);
  if (it == sessions.end() || !it->second.window) return 0;
  const Window& window = *it->second.window;
  if (window.space != VI_A16_SPACE || a16Address < window.busBase ||
      a16Address - window.busBase >= window.size)
    return 0;
  return window.host + static_cast<uintptr_t>(a16Address - window.busBase);
}

// ---- Single accesses --------------------------------------------------------------

// What a peek and a poke share: the fault, the window's translation (*bus
// gets the bus address when the access is in the window), the bus's widths
// and the bus time. A width the bus has no cycle for (D64) is refused like a
// failing access.
ViStatus Mainframe::startWindowAccess(const char* function, ViSession vi, ViAddr address,
                                      int width, std::optional<uint64_t>* bus) {
  // The fault comes first, so a faulted access is neither counted as out of window nor charged bus
  // time.
  ViStatus status = faultFor(function, std::nullopt, "").value_or(VI_SUCCESS);
  if (status != VI_SUCCESS) return status;
  *bus = windowTranslate(vi, address, width);
  if (!*bus) return VI_ERROR_INV_OFFSET;
  // A 64-bit access inside the window is refused after translation, without bus time or a count.
  if (width == 8) return VI_ERROR_NSUP_WIDTH;
  clockCharge(singleCost(width));
  ++counters.singleAccesses;
  return VI_SUCCESS;
}

// VISA's peeks and pokes return nothing; the status is for the log and the
// exported functions. A failing peek reads all ones, a failing poke is dropped.
ViStatus Mainframe::peek(const char* function, ViSession vi, ViAddr address, int width,
                         uint64_t* value) {
  *value = width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
  std::optional<uint64_t> bus;
  ViStatus status = startWindowAccess(function, vi, address, width, &bus);
  if (status == VI_SUCCESS) {
    // Success of startWindowAccess means lookup found the session with a window, so sessions[vi]
    // adds no entry here.
    std::optional<uint32_t> read = busRead(sessions[vi].window->space, *bus, width);
    if (read) {
      *value = *read;
    } else {
      status = VI_ERROR_BERR;
    }
  }
  // A peek that never reached the bus logs UINT64_MAX as its address.
  if (logEnabled || trace != nullptr)
    record(CallRecord{function, vi, {bus.value_or(UINT64_MAX), *value}, "", status});
  return status;
}

ViStatus Mainframe::poke(const char* function, ViSession vi, ViAddr address, int width,
                         uint64_t value) {
  std::optional<uint64_t> bus;
  ViStatus status = startWindowAccess(function, vi, address, width, &bus);
  // Widths reaching busWrite are 1, 2 or 4, so truncating to 32 bits loses nothing.
  if (status == VI_SUCCESS &&
      !busWrite(sessions[vi].window->space, *bus, width, static_cast<uint32_t>(value)))
    status = VI_ERROR_BERR;
  if (logEnabled || trace != nullptr)
    record(CallRecord{function, vi, {bus.value_or(UINT64_MAX), value}, "", status});
  return status;
}

// Read into a local first, so a null value pointer still makes the logged, counted access.
void Mainframe::viPeek8(ViSession vi, ViAddr address, ViUInt8* value) {
  uint64_t read = 0;
  peek("viPeek8", vi, address, 1, &read);
  if (value != nullptr) *value = static_cast<ViUInt8>(read);
}

void Mainframe::viPeek16(ViSession vi, ViAddr address, ViUInt16* value) {
  uint64_t read = 0;
  peek("viPeek16", vi, address, 2, &read);
  if (value != nullptr) *value = static_cast<ViUInt16>(read);
}

void Mainframe::viPeek32(ViSession vi, ViAddr address, ViUInt32* value) {
  uint64_t read = 0;
  peek("viPeek32", vi, address, 4, &read);
  if (value != nullptr) *value = static_cast<ViUInt32>(read);
}

void Mainframe::viPoke16(ViSession vi, ViAddr address, ViUInt16 value) {
  poke("viPoke16", vi, address, 2, value);
}

void Mainframe::viPoke32(ViSession vi, ViAddr address, ViUInt32 value) {
  poke("viPoke32", vi, address, 4, value);
}

}  // namespace sim
