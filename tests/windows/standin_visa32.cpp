// A stand-in for a vendor's 32-bit VISA32.dll, written to the Win32 VISA ABI
// on its own: the types as the standard's visatype.h and visa.h give them to
// a 32-bit Windows program, every function __stdcall (_VI_FUNC), and the
// export file standin_visa32.def naming each decorated symbol (viOpen@20:
// five 4-byte arguments) under its plain name at the standard's ordinal. It
// includes none of the program's headers, so a mistake the program shares
// with its own simulator (a cdecl call, an 8-byte bus type) shows here as a
// crash or a session that goes wrong. Each call is handed to a module model
// in the DLL's own process (standin_model.h).
#include "tests/windows/standin_model.h"

#define _VI_FUNC __stdcall
#define _VI_FUNCH __stdcall

typedef unsigned long ViUInt32;
typedef signed long ViInt32;
typedef unsigned short ViUInt16;
typedef unsigned char ViUInt8;
typedef char ViChar;
typedef unsigned char ViByte;
typedef ViUInt16 ViBoolean;
typedef ViInt32 ViStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViObject ViFindList;
typedef ViObject ViEvent;
typedef ViUInt32 ViAttr;
typedef ViUInt32 ViEventType;
typedef ViUInt32 ViAccessMode;
typedef ViUInt32 ViEventFilter;
typedef ViUInt32 ViAttrState;   // 32 bits: Win32 lacks _VISA_ENV_IS_64_BIT
typedef ViUInt32 ViBusAddress;
typedef ViUInt32 ViBusSize;
typedef void* ViAddr;
typedef const ViChar* ViConstRsrc;
typedef const ViChar* ViConstString;
typedef const ViChar* ViConstKeyId;
typedef const ViByte* ViConstBuf;
typedef ViStatus(_VI_FUNCH* ViHndlr)(ViSession vi, ViEventType type, ViEvent context,
                                     ViAddr userHandle);

static_assert(sizeof(void*) == 4, "the stand-in is the 32-bit VISA32.dll");
static_assert(sizeof(ViUInt32) == 4 && sizeof(ViBusAddress) == 4 && sizeof(ViAttrState) == 4);
static_assert(sizeof(ViUInt32) == sizeof(uint32_t) && sizeof(ViInt32) == sizeof(int32_t));

// A ViUInt32 buffer as the model's uint32_t one: the same four bytes.
static uint32_t* words(ViUInt32* buffer) { return reinterpret_cast<uint32_t*>(buffer); }

extern "C" {

ViStatus _VI_FUNC viOpenDefaultRM(ViSession* rm) { return modelOpenDefaultRM(words(rm)); }
ViStatus _VI_FUNC viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeoutMs,
                         ViSession* vi) {
  return modelOpen(rm, name, mode, timeoutMs, words(vi));
}
ViStatus _VI_FUNC viClose(ViObject object) { return modelClose(object); }
ViStatus _VI_FUNC viFindRsrc(ViSession rm, ViConstString expression, ViFindList* list,
                             ViUInt32* count, ViChar descriptor[]) {
  return modelFindRsrc(rm, expression, words(list), words(count), descriptor);
}
ViStatus _VI_FUNC viFindNext(ViFindList list, ViChar descriptor[]) {
  return modelFindNext(list, descriptor);
}
ViStatus _VI_FUNC viClear(ViSession vi) { return modelClear(vi); }
ViStatus _VI_FUNC viStatusDesc(ViObject object, ViStatus status, ViChar description[]) {
  return modelStatusDesc(object, status, description);
}
ViStatus _VI_FUNC viGetAttribute(ViObject object, ViAttr attribute, void* value) {
  return modelGetAttribute(object, attribute, value);
}
ViStatus _VI_FUNC viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
  return modelSetAttribute(object, attribute, value);
}
ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize size,
                               ViBoolean access, ViAddr suggested, ViAddr* address) {
  return modelMapAddress(vi, space, offset, size, access, suggested, address);
}
ViStatus _VI_FUNC viUnmapAddress(ViSession vi) { return modelUnmapAddress(vi); }
void _VI_FUNC viPeek8(ViSession vi, ViAddr address, ViUInt8* value) {
  modelPeek8(vi, address, value);
}
void _VI_FUNC viPeek16(ViSession vi, ViAddr address, ViUInt16* value) {
  modelPeek16(vi, address, value);
}
void _VI_FUNC viPeek32(ViSession vi, ViAddr address, ViUInt32* value) {
  modelPeek32(vi, address, words(value));
}
void _VI_FUNC viPoke16(ViSession vi, ViAddr address, ViUInt16 value) {
  modelPoke16(vi, address, value);
}
void _VI_FUNC viPoke32(ViSession vi, ViAddr address, ViUInt32 value) {
  modelPoke32(vi, address, value);
}
ViStatus _VI_FUNC viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                             ViUInt16* buffer) {
  return modelMoveIn16(vi, space, offset, count, buffer);
}
ViStatus _VI_FUNC viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                             ViUInt32* buffer) {
  return modelMoveIn32(vi, space, offset, count, words(buffer));
}
ViStatus _VI_FUNC viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                              ViUInt16* buffer) {
  return modelMoveOut16(vi, space, offset, count, buffer);
}
ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize count,
                              ViUInt32* buffer) {
  return modelMoveOut32(vi, space, offset, count, words(buffer));
}
ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* written) {
  return modelWrite(vi, buffer, count, words(written));
}
ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16* value) {
  return modelIn16(vi, space, offset, value);
}
ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 value) {
  return modelOut16(vi, space, offset, value);
}
ViStatus _VI_FUNC viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 command,
                                    ViUInt32* response) {
  return modelVxiCommandQuery(vi, mode, command, words(response));
}
ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType type, ViHndlr handler,
                                   ViAddr userHandle) {
  return modelInstallHandler(vi, type, reinterpret_cast<void*>(handler), userHandle);
}
ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType type, ViHndlr handler,
                                     ViAddr userHandle) {
  return modelUninstallHandler(vi, type, reinterpret_cast<void*>(handler), userHandle);
}
ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism,
                                ViEventFilter context) {
  return modelEnableEvent(vi, type, mechanism, context);
}
ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType type, ViUInt16 mechanism) {
  return modelDisableEvent(vi, type, mechanism);
}
ViStatus _VI_FUNC viLock(ViSession vi, ViAccessMode type, ViUInt32 timeoutMs,
                         ViConstKeyId requestedKey, ViChar accessKey[]) {
  return modelLock(vi, type, timeoutMs, requestedKey, accessKey);
}
ViStatus _VI_FUNC viUnlock(ViSession vi) { return modelUnlock(vi); }

}  // extern "C"
