// Applies the command-line options to UpdateOptions and prints the usage text.
#include "driver/command_line.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "driver/get_option.h"
#include "payload/payload.h"

namespace {

// Copies text into a field of capacity maxLength + 1; a longer text leaves the
// field as it was and returns 0.
int32_t copyIfFits(char* field, int32_t maxLength, const char* text) {
  // A null text is stored as the empty string.
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  // maxLength counts characters without the terminator. For example, with maxLength 15 a
  // 15-character text is copied as 16 bytes, and a 16-character text is refused.
  if (length > static_cast<size_t>(maxLength)) return 0;
  std::memcpy(field, text, length + 1);
  return 1;
}

}  // namespace

// Only '/' counts as a separator, so a path written with backslashes is returned whole.
const char* programNameOf(const char* argument0) {
  if (argument0 == nullptr) return "q7340romupdate";
  const char* lastSlash = std::strrchr(argument0, '/');
  return lastSlash != nullptr ? lastSlash + 1 : argument0;
}

// strtol ignores trailing characters and yields 0 for text it cannot read, so "4x" gives 4 and
// "abc" gives 0. Values beyond the int32_t range are clamped to its ends.
int32_t decimalValue(const char* text) {
  if (text == nullptr) return 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Accepts only an optionally signed decimal, with blanks allowed around it, and writes *value only
// on success. For example, " -12 " gives -12, while "", "+", "4x" and "99999999999" are refused.
bool parseWholeNumber(const char* text, int32_t* value) {
  if (text == nullptr) return false;
  const char* start = text;
  while (std::isspace(static_cast<unsigned char>(*start))) ++start;
  if (*start == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long long number = std::strtoll(start, &end, 10);
  // ERANGE catches values beyond long long, and the bounds test catches those that fit long long
  // but not int32_t.
  if (end == start || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  // strtoll takes blanks and a sign only ahead of the digits.
  if (!std::isdigit(static_cast<unsigned char>(end[-1]))) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  *value = static_cast<int32_t>(number);
  return true;
}

// Each byte outside 0x20–0x7E becomes a four-character \xNN escape, so 4 × length + 1 bytes covers
// the worst case; a tab, for example, becomes \x09. The caller frees the result, which is null
// when allocation fails.
char* printableText(const char* text) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  char* shown = static_cast<char*>(std::malloc(4 * length + 1));
  if (shown == nullptr) return nullptr;
  char* at = shown;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c) {
    if (*c >= 0x20 && *c < 0x7F) {
      *at++ = static_cast<char>(*c);
    } else {
      // snprintf also writes a null as the fifth byte, which the next character or the final
      // terminator overwrites.
      std::snprintf(at, 5, "\\x%02x", *c);
      at += 4;
    }
  }
  *at = '\0';
  return shown;
}

// Options only set fields here, and problems are recorded in faults for checkCommandLine and
// checkConnectionSettings to report later, so every option is still applied. A repeated option
// overwrites the earlier one, including its fault.
void parseCommandLine(int32_t argc, const char* const argv[], UpdateOptions* options,
                      CommandLineFaults* faults) {
  options->programName = programNameOf(argc > 0 ? argv[0] : nullptr);
  for (int32_t letter = getOption(argc, argv, OPTION_STRING); letter != -1;
       letter = getOption(argc, argv, OPTION_STRING)) {
    switch (letter) {
      case 'd':
        // -d goes through decimalValue, so a non-number becomes 0 and no fault is recorded.
        options->dumpSegment = decimalValue(optArg);
        break;
      case 'f':
        options->force = 1;
        break;
      case 'I':
        // -I replaces the interface with "IP", so a too-long fault left by an earlier -V no longer
        // applies. The reverse holds for -V below, so whichever of the two comes last decides
        // which fault counts.
        faults->ipAddressTooLong = !copyIfFits(options->ipAddress, IP_ADDRESS_MAX, optArg);
        std::strcpy(options->vxiInterface, "IP");
        faults->interfaceTooLong = 0;
        break;
      case 'L':
        // A text that is no number names no module: it is refused, never read as 0.
        faults->badLogicalAddress =
            parseWholeNumber(optArg, &options->logicalAddress) ? nullptr : optArg;
        break;
      case 'n':
        options->nonInteractive = 1;
        break;
      case 'q':
        options->quiet = 1;
        break;
      case 'r':
        options->revisionOnly = 1;
        break;
      case 'R':
        options->reboot = 1;
        break;
      case 'S':
        // Like -L: a word, an empty value or "4x" is refused, never read as a segment.
        faults->badSegment = parseWholeNumber(optArg, &options->segment) ? 0 : 1;
        break;
      case 'u':
      case '?':
        // The usage text is printed every time -u or an unknown letter reported as '?' appears.
        // usageShown leaves the decision to stop to the caller.
        printUsage(consoleErr, options->programName);
        options->usageShown = 1;
        break;
      case 'v':
        options->showVersion = 1;
        break;
      case 'V':
        faults->interfaceTooLong =
            !copyIfFits(options->vxiInterface, VXI_INTERFACE_MAX, optArg);
        faults->ipAddressTooLong = 0;  // off the LAN path: nothing reads the address
        break;
      default:
        break;  // letters the program does not know pass silently
    }
  }
  // Only the state getOption leaves after the last option is recorded.
  faults->missingValue = optMissing;
}

// A missing value is reported before a bad segment, and only one message is printed. Accepted
// segments run from -1 through ROM_SEGMENT_COUNT − 1.
int32_t checkCommandLine(const UpdateOptions* options, const CommandLineFaults* faults) {
  if (faults->missingValue != 0) {
    consolePrintf(consoleErr, "Error: option -%c needs a value\n",
                 static_cast<char>(faults->missingValue));
    return -1;
  }
  if (faults->badSegment || options->segment < -1 || options->segment >= ROM_SEGMENT_COUNT) {
    consolePrintf(consoleErr, "Error: invalid specified rom segment, -S, must be 0 thru %d\n",
                 ROM_SEGMENT_COUNT - 1);
    return -1;
  }
  return 0;
}

// Checks run in a fixed order (interface length, IP address length, unreadable logical address,
// then its range), and the first fault found is the only one reported.
int32_t checkConnectionSettings(const UpdateOptions* options, const CommandLineFaults* faults) {
  if (faults->interfaceTooLong) {
    consolePrintf(consoleErr, "Error: interface name longer than %d characters\n",
                 VXI_INTERFACE_MAX);
    return -1;
  }
  if (faults->ipAddressTooLong) {
    consolePrintf(consoleErr, "Error: IP address longer than %d characters\n", IP_ADDRESS_MAX);
    return -1;
  }
  if (faults->badLogicalAddress != nullptr) return refuseLogicalAddress(faults->badLogicalAddress);
  return checkLogicalAddress(options->logicalAddress);
}

// The argument is printed escaped, so a control byte in it appears as \xNN rather than being
// written raw. If allocation fails, the text is shown empty.
int32_t refuseLogicalAddress(const char* text) {
  char* shown = printableText(text);
  consolePrintf(consoleErr, "Error: invalid logical address %s, must be %d thru %d\n",
               shown != nullptr ? shown : "", LOGICAL_ADDRESS_MIN, LOGICAL_ADDRESS_MAX);
  std::free(shown);
  return -1;
}

int32_t checkLogicalAddress(int32_t logicalAddress) {
  if (logicalAddress >= LOGICAL_ADDRESS_MIN && logicalAddress <= LOGICAL_ADDRESS_MAX) return 0;
  consolePrintf(consoleErr, "Error: invalid logical address %d, must be %d thru %d\n",
               logicalAddress, LOGICAL_ADDRESS_MIN, LOGICAL_ADDRESS_MAX);
  return -1;
}

// Written through the console layer, so listeners see the usage text whenever `err` is consoleOut
// or consoleErr.
void printUsage(FILE* err, const char* programName) {
  consolePrintf(err, "usage: %s [-fLnqrRSuvV]\n", programName);
  consolePuts("    -f                   force update even if segment is not newer than that currently in rom\n", err);
  consolePrintf(err, "    -L logicalAddress    VXI logical address, default:  %d\n",
               DEFAULT_LOGICAL_ADDRESS);
  consolePuts("    -n                   non-interactive, no questions asked\n", err);
  consolePuts("    -q                   quiet, non-interactive, nothing printed to stdout\n", err);
  consolePuts("    -r                   revision info only, printed to stdout, overrides -q\n", err);
  consolePuts("    -R                   reboot q7340 module and exit\n", err);
  consolePuts("    -S segmentNumber     only specified rom segment is updated\n", err);
  consolePuts("         -1              all segments (used with -f)\n", err);
  consolePuts("         0               operating system\n", err);
  consolePuts("         1               FPGA1, vxiga\n", err);
  consolePuts("         2               FPGA2, bbbga\n", err);
  consolePuts("         3               FPGA3, fibga\n", err);
  consolePuts("         4               self test\n", err);
  consolePuts("         99              lanboot segment\n", err);
  consolePuts("    -u                   print usage and exit, overrides -q\n", err);
  consolePuts("    -v                   print version of this program, overrides -q\n", err);
  consolePrintf(err, "    -V vxiInterface      VXI interface default: %s\n", DEFAULT_VXI_INTERFACE);
  consolePuts("  Default: VXI0::128, interactive, update all newer segments 0-4\n", err);
}
