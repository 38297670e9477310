// Interface, IP address and device address prompts.
#include "driver/prompts.h"

#include <cstdio>
#include <cstring>

#include "common/console.h"
#include "driver/command_line.h"
#include "driver/dialogue.h"
#include "driver/run_stop.h"

namespace {

// The device address is read as far as an IP address.
constexpr int32_t DEVICE_ADDRESS_READ_MAX = 255;

// A reply of more than the line end replaces the value. Its last character
// is dropped when it is the line end, or when the reply filled the prompt's
// limit; an answer that the end of input cut off before a line end is kept
// whole.
int32_t replyTaken(int32_t length) { return length > 1 || (length == 1 && reply[0] != '\n'); }

void takeReplyText(char* field, int32_t length, int32_t limit) {
  int32_t kept = reply[length - 1] == '\n' || length >= limit ? length - 1 : length;
  std::memcpy(field, reply, static_cast<size_t>(kept));
  field[kept] = '\0';
}

}  // namespace

int32_t askConnectionSettings(UpdateOptions* options) {
  runStepIs("at the interface prompt");
  askBegins();
  consolePrintf(consoleOut, "Enter interface [%s]: ", options->vxiInterface);
  int32_t length = readReply(VXI_INTERFACE_MAX);
  if (replyTaken(length)) takeReplyText(options->vxiInterface, length, VXI_INTERFACE_MAX);
  consolePrintf(consoleOut, "%s\n", options->vxiInterface);

  if (std::strncmp(options->vxiInterface, "IP", 2) == 0) {
    runStepIs("at the IP address prompt");
    askBegins();
    consolePuts("Enter IP address (ddd.ddd.ddd.ddd): ", consoleOut);
    length = readReply(IP_ADDRESS_MAX);
    if (replyTaken(length)) takeReplyText(options->ipAddress, length, IP_ADDRESS_MAX);
    consolePrintf(consoleOut, "%s\n", options->ipAddress);
  } else {
    runStepIs("at the device address prompt");
    askBegins();
    consolePrintf(consoleOut, "Enter device address [%d]: ", options->logicalAddress);
    length = readReply(DEVICE_ADDRESS_READ_MAX);
    if (replyTaken(length)) {
      char typed[DEVICE_ADDRESS_READ_MAX + 1];
      takeReplyText(typed, length, DEVICE_ADDRESS_READ_MAX);
      if (!parseWholeNumber(typed, &options->logicalAddress)) {
        consolePrintf(consoleOut, "%s\n", typed);
        return refuseLogicalAddress(typed);
      }
    }
    consolePrintf(consoleOut, "%d\n", options->logicalAddress);
    if (checkLogicalAddress(options->logicalAddress) != 0) return -1;
  }
  consolePuts("\n", consoleOut);
  return 0;
}
