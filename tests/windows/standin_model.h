// What the stand-in VISA32.dll (standin_visa32.cpp) forwards each call to: a
// simulated mainframe with a Q7340 module in the DLL's own process, made on
// the first call from the Q7SIM_* environment variables. Plain C with
// fixed-width types, so that the stand-in's side needs none of the program's
// or the simulator's headers and spells out the VISA ABI on its own.
#pragma once

#include <stdint.h>

extern "C" {

int32_t modelOpenDefaultRM(uint32_t* rm);
int32_t modelOpen(uint32_t rm, const char* name, uint32_t mode, uint32_t timeoutMs, uint32_t* vi);
int32_t modelClose(uint32_t object);
int32_t modelFindRsrc(uint32_t rm, const char* expression, uint32_t* list, uint32_t* count,
                      char* descriptor);
int32_t modelFindNext(uint32_t list, char* descriptor);
int32_t modelClear(uint32_t vi);
int32_t modelStatusDesc(uint32_t object, int32_t status, char* description);
int32_t modelGetAttribute(uint32_t object, uint32_t attribute, void* value);
int32_t modelSetAttribute(uint32_t object, uint32_t attribute, uint32_t value);
int32_t modelMapAddress(uint32_t vi, uint16_t space, uint32_t offset, uint32_t size,
                        uint16_t access, void* suggested, void** address);
int32_t modelUnmapAddress(uint32_t vi);
void modelPeek8(uint32_t vi, void* address, uint8_t* value);
void modelPeek16(uint32_t vi, void* address, uint16_t* value);
void modelPeek32(uint32_t vi, void* address, uint32_t* value);
void modelPoke16(uint32_t vi, void* address, uint16_t value);
void modelPoke32(uint32_t vi, void* address, uint32_t value);
int32_t modelMoveIn16(uint32_t vi, uint16_t space, uint32_t offset, uint32_t count,
                      uint16_t* buffer);
int32_t modelMoveIn32(uint32_t vi, uint16_t space, uint32_t offset, uint32_t count,
                      uint32_t* buffer);
int32_t modelMoveOut16(uint32_t vi, uint16_t space, uint32_t offset, uint32_t count,
                       uint16_t* buffer);
int32_t modelMoveOut32(uint32_t vi, uint16_t space, uint32_t offset, uint32_t count,
                       uint32_t* buffer);
int32_t modelWrite(uint32_t vi, const uint8_t* buffer, uint32_t count, uint32_t* written);
int32_t modelIn16(uint32_t vi, uint16_t space, uint32_t offset, uint16_t* value);
int32_t modelOut16(uint32_t vi, uint16_t space, uint32_t offset, uint16_t value);
int32_t modelVxiCommandQuery(uint32_t vi, uint16_t mode, uint32_t command, uint32_t* response);
// The handler is the caller's __stdcall function, passed through untouched.
int32_t modelInstallHandler(uint32_t vi, uint32_t type, void* handler, void* user);
int32_t modelUninstallHandler(uint32_t vi, uint32_t type, void* handler, void* user);
int32_t modelEnableEvent(uint32_t vi, uint32_t type, uint16_t mechanism, uint32_t context);
int32_t modelDisableEvent(uint32_t vi, uint32_t type, uint16_t mechanism);
int32_t modelLock(uint32_t vi, uint32_t type, uint32_t timeoutMs, const char* requestedKey,
                  char* accessKey);
int32_t modelUnlock(uint32_t vi);

}  // extern "C"
