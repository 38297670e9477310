// Who a device is, as the resource manager reports it: its logical address,
// slot, manufacturer ID and model code, read as attributes of a session and
// never from the device's registers, so that asking disturbs no device.
#include <cstdio>
#include <cstring>

#include "vxi/session_state.h"
#include "vxi/vxi.h"

namespace {

void startIdentity(VxiDeviceIdentity* identity, const char* name) {
  std::snprintf(identity->rsrcName, sizeof identity->rsrcName, "%s", name);
  identity->la = VXI_UNKNOWN;
  identity->slot = VXI_UNKNOWN;
  identity->manfId = VXI_UNKNOWN;
  identity->modelCode = VXI_UNKNOWN;
}

// The attribute reads of vxiDeviceInfo, in its order; a failed read leaves
// its field unknown.
void readIdentity(ViSession session, VxiDeviceIdentity* identity) {
  ViUInt16 manfId = 0;
  ViUInt16 modelCode = 0;
  ViInt16 slot = 0;
  if (visa().viGetAttribute(session, VI_ATTR_MANF_ID, &manfId) == VI_SUCCESS)
    identity->manfId = manfId;
  if (visa().viGetAttribute(session, VI_ATTR_MODEL_CODE, &modelCode) == VI_SUCCESS)
    identity->modelCode = modelCode;
  if (visa().viGetAttribute(session, VI_ATTR_SLOT, &slot) == VI_SUCCESS) identity->slot = slot;
}

}  // namespace

int32_t vxiDeviceIdentity(VxiDevice* device, int32_t la, VxiDeviceIdentity* identity) {
  if (device == nullptr || identity == nullptr) return VXI_ERROR_ARGUMENT;
  if (la == device->la) {
    startIdentity(identity, device->rsrcName);
    identity->la = la;
    readIdentity(device->sess, identity);
    return 0;
  }
  const char* interfaceName = vxiInterfaceName(device);
  if (interfaceName == nullptr) return VXI_ERROR_ARGUMENT;
  char name[sizeof(VxiDevice::rsrcName)];
  int length = std::snprintf(name, sizeof name, "%s::%d", interfaceName, la);
  if (length < 0 || static_cast<size_t>(length) >= sizeof name) return VXI_ERROR_ARGUMENT;
  ViSession session = 0;
  ViStatus status = visa().viOpen(defaultRM, name, VI_NULL, 0, &session);
  if (status != VI_SUCCESS) return status;
  startIdentity(identity, name);
  identity->la = la;
  readIdentity(session, identity);
  visa().viClose(session);
  return 0;
}

int32_t vxiFindDevices(const char* interfaceName, VxiDeviceIdentity* found, int32_t capacity,
                       int32_t* count) {
  if (interfaceName == nullptr || count == nullptr || (found == nullptr && capacity > 0))
    return VXI_ERROR_ARGUMENT;
  *count = 0;
  char expression[sizeof(VxiDevice::rsrcName) + 16];
  int length = std::snprintf(expression, sizeof expression, "%s::?*INSTR", interfaceName);
  if (length < 0 || static_cast<size_t>(length) >= sizeof expression) return VXI_ERROR_ARGUMENT;
  ViStatus status = openDefaultRM();
  if (status != VI_SUCCESS) return status;

  ViFindList list = 0;
  ViUInt32 matches = 0;
  ViChar descriptor[VI_FIND_BUFLEN] = {};
  // As in vxiClear, the search's statuses count by their sign; finding
  // nothing is an answer, not a failure.
  status = visa().viFindRsrc(defaultRM, expression, &list, &matches, descriptor);
  if (status == VI_ERROR_RSRC_NFOUND) return 0;
  if (status < 0) return status;
  for (ViUInt32 i = 0; i < matches; ++i) {
    if (*count < capacity) {
      VxiDeviceIdentity* identity = &found[(*count)++];
      startIdentity(identity, descriptor);
      ViSession session = 0;
      if (visa().viOpen(defaultRM, descriptor, VI_NULL, 0, &session) == VI_SUCCESS) {
        ViInt16 la = 0;
        if (visa().viGetAttribute(session, VI_ATTR_VXI_LA, &la) == VI_SUCCESS) identity->la = la;
        readIdentity(session, identity);
        visa().viClose(session);
      }
    }
    if (i + 1 < matches) {
      status = visa().viFindNext(list, descriptor);
      if (status < 0) {
        visa().viClose(list);
        return status;
      }
    }
  }
  visa().viClose(list);
  return 0;
}
