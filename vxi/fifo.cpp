// Block moves into and out of a FIFO that sits at one bus address: the
// increment attribute of the moving side is saved, set to 0 for the move and
// always written back once it was changed.
#include <cstdio>

#include "common/console.h"
#include "vxi/vxi.h"
#include "vxi/window.h"

// Writes byteCount bytes from buffer to the FIFO. Width 4 moves byteCount/4 32-bit elements, and
// any other width moves byteCount/width 16-bit elements: 64 bytes give 16 elements at width 4 and
// 32 at width 2.
int32_t vxiPokeFifo(VxiDevice* device, void* address, uint32_t width, void* buffer,
                    uint32_t byteCount) {
  if (device->mapAddress == nullptr) return VI_ERROR_WINDOW_NMAPPED;
  ViInt32 savedIncrement = 1;
  ViStatus status = visa().viGetAttribute(device->sess, VI_ATTR_DEST_INCREMENT, &savedIncrement);
  if (status != VI_SUCCESS) {
    consolePrintf(consoleErr, "viGetAttribute(VI_ATTR_DEST_INCREMENT) failed\n");
    return status;
  }
  // An increment of 0 keeps every element at the same bus offset. A failure here or at the read
  // above returns before anything was changed, so there is nothing to restore.
  status = visa().viSetAttribute(device->sess, VI_ATTR_DEST_INCREMENT, 0);
  if (status != VI_SUCCESS) {
    consolePrintf(consoleErr, "viSetAttribute(VI_ATTR_DEST_INCREMENT) failed\n");
    return status;
  }

  ViBusAddress offset = windowOffset(device, address);
  ViStatus moveStatus;
  if (width == 4) {
    moveStatus = visa().viMoveOut32(device->sess, device->mapSpace, offset, byteCount / 4,
                                    static_cast<ViUInt32*>(buffer));
  } else {
    // Each 4-byte group has its halves exchanged for the move and back after it, so the caller's
    // buffer ends as it was given. Bytes past the last whole group are left untouched.
    if (device->swapWords) vxiSwapWordsBytes(buffer, byteCount);
    moveStatus = visa().viMoveOut16(device->sess, device->mapSpace, offset, byteCount / width,
                                    static_cast<ViUInt16*>(buffer));
    if (device->swapWords) vxiSwapWordsBytes(buffer, byteCount);
  }

  // This runs whatever the move's outcome. A failed restore is returned in place of the move's
  // status.
  status = visa().viSetAttribute(device->sess, VI_ATTR_DEST_INCREMENT,
                                 static_cast<ViAttrState>(savedIncrement));
  if (status != VI_SUCCESS) {
    consolePrintf(consoleErr, "viSetAttribute(VI_ATTR_DEST_INCREMENT) restore failed\n");
    return status;
  }
  return moveStatus;
}

// Reads byteCount bytes from the FIFO into buffer, with the same element counts as vxiPokeFifo.
int32_t vxiPeekFifo(VxiDevice* device, void* address, uint32_t width, void* buffer,
                    uint32_t byteCount) {
  if (device->mapAddress == nullptr) return VI_ERROR_WINDOW_NMAPPED;
  ViInt32 savedIncrement = 1;
  ViStatus status = visa().viGetAttribute(device->sess, VI_ATTR_SRC_INCREMENT, &savedIncrement);
  if (status != VI_SUCCESS) {
    consolePrintf(consoleErr, "viGetAttribute(VI_ATTR_SRC_INCREMENT) failed\n");
    return status;
  }
  status = visa().viSetAttribute(device->sess, VI_ATTR_SRC_INCREMENT, 0);
  if (status != VI_SUCCESS) {
    consolePrintf(consoleErr, "viSetAttribute(VI_ATTR_SRC_INCREMENT) failed\n");
    return status;
  }

  ViBusAddress offset = windowOffset(device, address);
  ViStatus moveStatus;
  if (width == 4) {
    moveStatus = visa().viMoveIn32(device->sess, device->mapSpace, offset, byteCount / 4,
                                   static_cast<ViUInt32*>(buffer));
    // The attribute is still restored after this report, and the failed move's status is the one
    // returned.
    if (moveStatus != VI_SUCCESS) {
      char text[256] = {};
      visa().viStatusDesc(device->sess, moveStatus, text);
      // Bounds the text however viStatusDesc filled the buffer.
      text[sizeof text - 1] = '\0';
      consolePrintf(consoleErr, "vxiPeekFifo: error '%s' (0x%x)\n", text,
              static_cast<unsigned>(moveStatus));
      // The whole 64-bit host address: a 32-bit conversion would show half of it.
      consolePrintf(consoleErr, "vxiPeekFifo: buf addr 0x%llx, bytecnt %d\n",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(buffer)),
              static_cast<int>(byteCount));
    }
  } else {
    moveStatus = visa().viMoveIn16(device->sess, device->mapSpace, offset, byteCount / width,
                                   static_cast<ViUInt16*>(buffer));
    // The halves are exchanged after the data arrives and are not exchanged back, so the caller
    // receives them exchanged.
    if (device->swapWords) vxiSwapWordsBytes(buffer, byteCount);
  }

  status = visa().viSetAttribute(device->sess, VI_ATTR_SRC_INCREMENT,
                                 static_cast<ViAttrState>(savedIncrement));
  // Unlike vxiPokeFifo, a failed restore is only reported, and the move's status is still
  // returned.
  if (status != VI_SUCCESS) consolePrintf(consoleErr, "viSetAttribute(VI_ATTR_SRC_INCREMENT) failed\n");
  return moveStatus;
}
