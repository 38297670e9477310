// The stand-in VISA32.dll's module model: the project's simulated mainframe,
// kept in the DLL's process (as the simulator's own DLL keeps it) and reached
// with ordinary C++ calls. The VISA ABI is the stand-in's business alone.
#include "tests/windows/standin_model.h"

#include "sim/config_env.h"
#include "sim/mainframe.h"

namespace {

sim::Mainframe& frame() {
  // Built on the first call of any model function and never deleted. The configuration is read
  // from the environment at that moment, so variables set afterwards have no effect. C++ runs a
  // function-local static's initialiser once, even when threads race to it.
  static sim::Mainframe* shared = [] {
    auto* made = new sim::Mainframe(sim::configFromEnvironment());  // lives as long as the process
    // Logging is off so that the call log does not grow for as long as the process runs.
    made->logEnabled = false;
    // Registered as the current mainframe before any call reaches it.
    sim::setCurrent(made);
    return made;
  }();
  return *shared;
}

}  // namespace

// Each model function below passes its arguments unchanged to the mainframe member of the same
// VISA name and returns its status. Session, resource-manager and object numbers are the
// mainframe's own.
int32_t modelOpenDefaultRM(uint32_t* rm) { return frame().viOpenDefaultRM(rm); }
int32_t modelOpen(uint32_t rm, const char* name, uint32_t mode, uint32_t timeoutMs, uint32_t* vi) {
  return frame().viOpen(rm, name, mode, timeoutMs, vi);
}
int32_t modelClose(uint32_t object) { return frame().viClose(object); }
int32_t modelFindRsrc(uint32_t rm, const char* expression, uint32_t* list, uint32_t* count,
                      char* descriptor) {
  return frame().viFindRsrc(rm, expression, list, count, descriptor);
}
int32_t modelFindNext(uint32_t list, char* descriptor) {
  return frame().viFindNext(list, descriptor);
}
int32_t modelClear(uint32_t vi) { return frame().viClear(vi); }
int32_t modelStatusDesc(uint32_t object, int32_t status, char* description) {
  return frame().viStatusDesc(object, status, description);
}
int32_t modelGetAttribute(uint32_t object, uint32_t attribute, void* value) {
  return frame().viGetAttribute(object, attribute, value);
}
int32_t modelSetAttribute(uint32_t object, uint32_t attribute, uint32_t value) {
  return frame().viSetAttribute(object, attribute, value);
}
int32_t modelMapAddress(uint32_t vi, uint16_t space, uint32_t offset, uint32_t size,
                        uint16_t access, void* suggested, void** address) {
  return frame().viMapAddress(vi, space, offset, size, access, suggested, address);
}
int32_t modelUnmapAddress(uint32_t vi) { return frame().viUnmapAddress(vi); }
// The peeks and pokes return nothing, as VISA's do, so a failed access cannot report a status
// here.
void modelPeek8(uint32_t vi, void* address, uint8_t* value) { frame().viPeek8(vi, address, value); }
void modelPeek16(uint32_t vi, void* address, uint16_t* value) {
  frame().viPeek16(vi, address, value);
}
void modelPeek32(uint32_t vi, void* address, uint32_t* value) {
  frame().viPeek32(vi, address, value);
}
void modelPoke16(uint32_t vi, void* address, uint16_t value) {
  frame().viPoke16(vi, address, value);
}
void modelPoke32(uint32_t vi, void* address, uint32_t value) {
  frame().viPoke32(vi, address, value);
}
// The count is in 16-bit units, and the buffer must hold that many.
int32_t modelMoveIn16(uint32_t vi, uint16_t space, uint32_t offset, uint32_t count,
                      uint16_t* buffer) {
  return frame().viMoveIn16(vi, space, offset, count, buffer);
}
int32_t modelMoveIn32(uint32_t vi, uint16_t space, uint32_t offset, uint32_t count,
                      uint32_t* buffer) {
  return frame().viMoveIn32(vi, space, offset, count, buffer);
}
int32_t modelMoveOut16(uint32_t vi, uint16_t space, uint32_t offset, uint32_t count,
                       uint16_t* buffer) {
  return frame().viMoveOut16(vi, space, offset, count, buffer);
}
int32_t modelMoveOut32(uint32_t vi, uint16_t space, uint32_t offset, uint32_t count,
                       uint32_t* buffer) {
  return frame().viMoveOut32(vi, space, offset, count, buffer);
}
int32_t modelWrite(uint32_t vi, const uint8_t* buffer, uint32_t count, uint32_t* written) {
  return frame().viWrite(vi, buffer, count, written);
}
int32_t modelIn16(uint32_t vi, uint16_t space, uint32_t offset, uint16_t* value) {
  return frame().viIn16(vi, space, offset, value);
}
int32_t modelOut16(uint32_t vi, uint16_t space, uint32_t offset, uint16_t value) {
  return frame().viOut16(vi, space, offset, value);
}
int32_t modelVxiCommandQuery(uint32_t vi, uint16_t mode, uint32_t command, uint32_t* response) {
  return frame().viVxiCommandQuery(vi, mode, command, response);
}
int32_t modelInstallHandler(uint32_t vi, uint32_t type, void* handler, void* user) {
  // The handler arrives untyped and is cast to ViHndlr, so the caller must pass a function of that
  // exact signature, or the mainframe will call it wrongly.
  return frame().viInstallHandler(vi, type, reinterpret_cast<ViHndlr>(handler), user);
}
int32_t modelUninstallHandler(uint32_t vi, uint32_t type, void* handler, void* user) {
  return frame().viUninstallHandler(vi, type, reinterpret_cast<ViHndlr>(handler), user);
}
int32_t modelEnableEvent(uint32_t vi, uint32_t type, uint16_t mechanism, uint32_t context) {
  return frame().viEnableEvent(vi, type, mechanism, context);
}
int32_t modelDisableEvent(uint32_t vi, uint32_t type, uint16_t mechanism) {
  return frame().viDisableEvent(vi, type, mechanism);
}
// The requested and returned access keys pass through untouched; the caller's accessKey buffer
// receives whatever the mainframe writes.
int32_t modelLock(uint32_t vi, uint32_t type, uint32_t timeoutMs, const char* requestedKey,
                  char* accessKey) {
  return frame().viLock(vi, type, timeoutMs, requestedKey, accessKey);
}
int32_t modelUnlock(uint32_t vi) { return frame().viUnlock(vi); }
