// The simulated mainframe as a shared VISA library (libvisa.so, simvisa.dll):
// the standard VISA functions with their C names and ABI, each one call to
// the mainframe (sim/crate_link.h). The register and memory family and the
// mapped windows are in visa_exports_access.cpp.
#include <cstdio>
#include <cstring>

#include "sim/resource_name.h"
#include "sim/visa_exports.h"

using sim::absentBits;
using sim::callCrate;
using sim::valueOf;

namespace {

// Copies a text answer into a caller's buffer of VISA's 256 bytes; a failed
// call leaves the buffer as it was.
void giveText(const sim::CrateAnswer& answer, ViChar* buffer) {
  // snprintf is bounded at VISA's 256 bytes including the terminator, so a longer answer reaches
  // the caller cut to 255 characters. A warning is a status above VI_SUCCESS and is still copied;
  // an error is negative and is not.
  if (buffer != nullptr && answer.status >= VI_SUCCESS) snprintf(buffer, 256, "%s", answer.text.c_str());
}

// The answer's 64-bit value is narrowed to the destination's type, keeping its low bits; for
// example, 0x12345 given to a ViUInt16 becomes 0x2345. A null destination is a value the caller
// did not ask for, so nothing is written.
template <typename T>
void give(T* destination, uint64_t value) {
  if (destination != nullptr) *destination = static_cast<T>(value);
}

}  // namespace

// absentBits sets bit 0 when rm is null, so the mainframe can answer as it would for a missing
// pointer. The session is the answer's value 0; an answer with no values writes 0 into rm.
SIM_EXPORT ViStatus VISA_CALL viOpenDefaultRM(ViSession* rm) {
  sim::CrateAnswer answer = callCrate({"viOpenDefaultRM", {}, "", {}, absentBits({rm})});
  give(rm, valueOf(answer, 0));
  return answer.status;
}
// The default resource manager comes from the same call, so both names return the same kind of
// session.
SIM_EXPORT ViStatus VISA_CALL viGetDefaultRM(ViSession* rm) { return viOpenDefaultRM(rm); }
// A null name goes over as empty text, but bit 0 of the absent bits still marks it null, so the
// mainframe can tell null from "". Bit 1 stands for vi.
SIM_EXPORT ViStatus VISA_CALL viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 ms,
                                     ViSession* vi) {
  sim::CrateAnswer answer = callCrate(
      {"viOpen", {rm, mode, ms}, name != nullptr ? name : "", {}, absentBits({name, vi})});
  give(vi, valueOf(answer, 0));
  // Only a session that actually opened is recorded with its resource manager, so that closing rm
  // later releases this session's mapped windows too.
  if (answer.status >= VI_SUCCESS) sim::rememberOpened(valueOf(answer, 0), rm);
  return answer.status;
}
SIM_EXPORT ViStatus VISA_CALL viClose(ViObject object) {
  // The client-side windows are forgotten only after the mainframe has accepted the close.
  // forgetClosed drops the object's own window and the windows of every session opened from it.
  sim::CrateAnswer answer = callCrate({"viClose", {object}});
  if (answer.status >= VI_SUCCESS) sim::forgetClosed(object);
  return answer.status;
}
SIM_EXPORT ViStatus VISA_CALL viFindRsrc(ViSession rm, ViConstString expr, ViFindList* list,
                                         ViUInt32* count, ViChar* desc) {
  sim::CrateAnswer answer = callCrate({"viFindRsrc", {rm}, expr != nullptr ? expr : "", {},
                                       absentBits({expr, list, count, desc})});
  // The list handle is the answer's value 0 and the match count value 1; desc gets the first
  // match's text. The four absent bits stand for expr, list, count and desc, in that order.
  give(list, valueOf(answer, 0));
  give(count, valueOf(answer, 1));
  giveText(answer, desc);
  return answer.status;
}
SIM_EXPORT ViStatus VISA_CALL viFindNext(ViFindList list, ViChar* desc) {
  sim::CrateAnswer answer = callCrate({"viFindNext", {list}, "", {}, absentBits({desc})});
  giveText(answer, desc);
  return answer.status;
}
SIM_EXPORT ViStatus VISA_CALL viParseRsrc(ViSession rm, ViConstRsrc name, ViUInt16* type,
                                          ViUInt16* number) {
  sim::CrateAnswer answer = callCrate({"viParseRsrc", {rm}, name != nullptr ? name : "", {},
                                       absentBits({name, type, number})});
  give(type, valueOf(answer, 0));
  give(number, valueOf(answer, 1));
  return answer.status;
}
// pyvisa opens resources after this: the class is "MEMACC" or "INSTR", the
// expanded name the canonical one; there are no aliases.
SIM_EXPORT ViStatus VISA_CALL viParseRsrcEx(ViSession rm, ViConstRsrc name, ViUInt16* type,
                                            ViUInt16* number, ViChar* rsrcClass, ViChar* expanded,
                                            ViChar* alias) {
  // Only plain VI_SUCCESS goes on: a warning status is returned as is, leaving the class, expanded
  // and alias buffers unfilled.
  ViStatus status = viParseRsrc(rm, name, type, number);
  if (status != VI_SUCCESS) return status;
  sim::ResourceName parsed;
  // The name is parsed again in this process, because the mainframe's answer carries only the type
  // and the number; the class and the canonical name come from this local parse.
  sim::parseResourceName(name, &parsed);
  if (rsrcClass != nullptr) snprintf(rsrcClass, 256, "%s", parsed.memAcc ? "MEMACC" : "INSTR");
  if (expanded != nullptr) snprintf(expanded, 256, "%s", sim::canonicalName(parsed).c_str());
  // An alias is written as an empty string rather than being left unwritten.
  if (alias != nullptr) alias[0] = '\0';
  return VI_SUCCESS;
}
SIM_EXPORT ViStatus VISA_CALL viClear(ViSession vi) { return callCrate({"viClear", {vi}}).status; }
SIM_EXPORT ViStatus VISA_CALL viStatusDesc(ViObject object, ViStatus status, ViChar* desc) {
  // The status is sent as its 32-bit pattern, so a negative code survives the unsigned list of
  // values; for example, -1 goes over as 0xFFFFFFFF.
  sim::CrateAnswer answer = callCrate({"viStatusDesc", {object, static_cast<uint32_t>(status)},
                                       "", {}, absentBits({desc})});
  giveText(answer, desc);
  return answer.status;
}
// The value has the attribute's own width (a text: up to 256 bytes).
SIM_EXPORT ViStatus VISA_CALL viGetAttribute(ViObject object, ViAttr attribute, void* value) {
  sim::CrateAnswer answer =
      callCrate({"viGetAttribute", {object, attribute}, "", {}, absentBits({value})});
  // Exactly as many bytes as the answer carries are copied, so the caller's value must be at least
  // that wide. An empty answer leaves value untouched.
  if (value != nullptr && !answer.data.empty()) memcpy(value, answer.data.data(), answer.data.size());
  return answer.status;
}
SIM_EXPORT ViStatus VISA_CALL viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
  return callCrate({"viSetAttribute", {object, attribute, value}}).status;
}
SIM_EXPORT ViStatus VISA_CALL viWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count,
                                      ViUInt32* written) {
  // Nothing is sent, and written is left untouched.
  if (count > sim::CRATE_MAX_MOVE_BYTES) return VI_ERROR_ALLOC;  // more than one message holds
  std::vector<uint8_t> bytes;
  // A null buffer sends no bytes, but count still goes over and bit 0 marks the buffer absent.
  if (buffer != nullptr) bytes.assign(buffer, buffer + count);
  sim::CrateAnswer answer =
      callCrate({"viWrite", {vi, count}, "", std::move(bytes), absentBits({buffer, written})});
  give(written, valueOf(answer, 0));
  return answer.status;
}
SIM_EXPORT ViStatus VISA_CALL viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 command,
                                                ViUInt32* response) {
  sim::CrateAnswer answer =
      callCrate({"viVxiCommandQuery", {vi, mode, command}, "", {}, absentBits({response})});
  give(response, valueOf(answer, 0));
  return answer.status;
}
// Handlers are kept in the mainframe by their address in the caller's process;
// nothing in the mainframe process raises a SIGP, so none is called there.
SIM_EXPORT ViStatus VISA_CALL viInstallHandler(ViSession vi, ViEventType type, ViHndlr handler,
                                               ViAddr user) {
  // The handler and the user value travel as plain integers. viUninstallHandler sends the same
  // pair, so the mainframe can match the entry that was installed.
  return callCrate({"viInstallHandler",
                    {vi, type, reinterpret_cast<uintptr_t>(handler), reinterpret_cast<uintptr_t>(user)}})
      .status;
}
SIM_EXPORT ViStatus VISA_CALL viUninstallHandler(ViSession vi, ViEventType type, ViHndlr handler,
                                                 ViAddr user) {
  return callCrate({"viUninstallHandler",
                    {vi, type, reinterpret_cast<uintptr_t>(handler), reinterpret_cast<uintptr_t>(user)}})
      .status;
}
// The event calls below pass their arguments through unchanged; only the status comes back.
SIM_EXPORT ViStatus VISA_CALL viEnableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism,
                                            ViEventFilter context) {
  return callCrate({"viEnableEvent", {vi, type, mechanism, context}}).status;
}
SIM_EXPORT ViStatus VISA_CALL viDisableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism) {
  return callCrate({"viDisableEvent", {vi, type, mechanism}}).status;
}
SIM_EXPORT ViStatus VISA_CALL viDiscardEvents(ViSession vi, ViEventType type, ViUInt16 mechanism) {
  return callCrate({"viDiscardEvents", {vi, type, mechanism}}).status;
}
SIM_EXPORT ViStatus VISA_CALL viLock(ViSession vi, ViAccessMode type, ViUInt32 ms,
                                     ViConstKeyId requested, ViChar* key) {
  // A null requested key goes over as "" with absent bit 0 set. The granted key comes back as text
  // into key, which is bounded at 256 bytes.
  sim::CrateAnswer answer = callCrate({"viLock", {vi, type, ms}, requested != nullptr ? requested : "",
                                       {}, absentBits({requested, key})});
  giveText(answer, key);
  return answer.status;
}
SIM_EXPORT ViStatus VISA_CALL viUnlock(ViSession vi) {
  return callCrate({"viUnlock", {vi}}).status;
}
