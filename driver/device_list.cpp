// The inventory of a crate: one line per device, logical address, slot,
// manufacturer ID, model code and VISA resource name.
#include "driver/device_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "driver/command_line.h"
#include "driver/run_report.h"
#include "vxi/vxi.h"

namespace {

// A crate holds at most 256 logical addresses.
constexpr int32_t MAX_DEVICES = 256;

// An attribute as the line shows it; "-" when it could not be read.
void field(char* text, size_t size, const char* format, int32_t value) {
  if (value == VXI_UNKNOWN)
    std::snprintf(text, size, "-");
  else
    std::snprintf(text, size, format, value);
}

// The interface goes into a VISA search expression: a character that the
// search would read as a pattern (or as a separator, or a blank or control
// byte) would make it list other interfaces' devices.
bool searchSafe(const char* interfaceName) {
  for (const char* c = interfaceName; *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (byte <= ' ' || byte >= 0x7F || std::strchr("?*[]{}()|+!^\\:", byte) != nullptr)
      return false;
  }
  return interfaceName[0] != '\0';
}

int32_t refuseList(const char* interfaceName, const char* why) {
  char* shown = printableText(interfaceName);
  consolePrintf(consoleErr, "Error: cannot list the VXI devices of %s: %s\n",
                shown != nullptr ? shown : "", why);
  std::free(shown);
  return -1;
}

// Finding no device is an answer only where VISA knows the interface: its
// memory-access resource opens.
int32_t checkInterfaceKnown(const char* interfaceName) {
  VxiDevice* device = nullptr;
  int32_t status = vxiOpen(interfaceName, -1, &device);
  if (status != 0) return refuseList(interfaceName, vxiStatusText(status));
  vxiClose(device);
  return 0;
}

}  // namespace

int32_t listDevices(const UpdateOptions* options) {
  static VxiDeviceIdentity devices[MAX_DEVICES];
  if (!searchSafe(options->vxiInterface))
    return refuseList(options->vxiInterface, "not an interface name");
  int32_t count = 0;
  int32_t status = vxiFindDevices(options->vxiInterface, devices, MAX_DEVICES, &count);
  if (status != 0) return refuseList(options->vxiInterface, vxiStatusText(status));
  if (count == 0 && checkInterfaceKnown(options->vxiInterface) != 0) return -1;
  consolePrintf(consoleOut, "%-5s%-6s%-14s%-8s%s\n", "LA", "Slot", "Manufacturer", "Model",
                "Resource");
  for (int32_t i = 0; i < count; ++i) {
    char la[16], slot[16], manufacturer[16], model[16];
    field(la, sizeof la, "%d", devices[i].la);
    field(slot, sizeof slot, "%d", devices[i].slot);
    field(manufacturer, sizeof manufacturer, "0x%04X", devices[i].manfId);
    field(model, sizeof model, "0x%04X", devices[i].modelCode);
    consolePrintf(consoleOut, "%-5s%-6s%-14s%-8s%s\n", la, slot, manufacturer, model,
                  devices[i].rsrcName);
  }
  reportDevices(devices, count);
  return 0;
}
