// The mainframe's log of VISA calls: records, their lines and the trace file.
#include <cctype>
#include <cinttypes>
#include <cstring>

#include "sim/attributes.h"
#include "sim/config_env.h"
#include "sim/mainframe.h"

namespace sim {
namespace {

// An unknown space shows as "?" instead of failing the line.
const char* spaceName(uint64_t space) {
  switch (space) {
    case VI_A16_SPACE: return "A16";
    case VI_A24_SPACE: return "A24";
    case VI_A32_SPACE: return "A32";
    default: return "?";
  }
}

// Upper-case hex with a 0x prefix; 24 bytes hold 0x, 16 digits and the NUL.
std::string hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%" PRIX64, value);
  return text;
}

// Success shows as "0", an error as its 32 bits in hex, not sign-extended to 16 digits.
std::string statusString(ViStatus status) {
  return status == VI_SUCCESS ? "0" : hex(static_cast<uint32_t>(status));
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// viIn8 ... viOut64Ex, not viInstallHandler.
bool isRegisterCall(const std::string& function) {
  // "viIn16" matches; "viInstallHandler" does not, as the character after "viIn" must be a digit.
  for (const char* prefix : {"viIn", "viOut"}) {
    size_t length = strlen(prefix);
    if (startsWith(function, prefix) && function.size() > length &&
        isdigit(static_cast<unsigned char>(function[length])))
      return true;
  }
  return false;
}

}  // namespace

// Picks a layout by function name; any argument the record lacks reads as 0.
std::string CallRecord::describe() const {
  std::string line = function + "(";
  auto arg = [this](size_t i) { return i < args.size() ? args[i] : 0; };
  if (startsWith(function, "viPeek") || startsWith(function, "viPoke")) {
    // args: bus address (all ones: outside the window), value
    line += arg(0) == UINT64_MAX ? std::string("outside window") : hex(arg(0));
    if (startsWith(function, "viPoke")) line += ", " + hex(arg(1));
    line += ")";
    // A peek's value is its result, so it follows the arrow.
    if (startsWith(function, "viPeek")) line += " -> " + hex(arg(1));
    return line;
  }
  // Space by name, offset in hex, then count or value in decimal.
  if (startsWith(function, "viMove") || isRegisterCall(function)) {
    // args: space, offset, count or value
    line += std::string(spaceName(arg(0))) + ", " + hex(arg(1)) + ", " + std::to_string(arg(2));
  } else if (function == "viGetAttribute" || function == "viSetAttribute") {
    const char* name = attributeName(static_cast<ViAttr>(arg(0)));
    line += name != nullptr ? std::string(name) : hex(arg(0));
    if (function == "viSetAttribute") line += ", " + std::to_string(arg(1));
  } else {
    // Any other call: its text in quotes, then every argument in hex.
    bool first = true;
    if (!text.empty()) {
      line += "\"" + text + "\"";
      first = false;
    }
    for (uint64_t value : args) {
      line += (first ? "" : ", ") + hex(value);
      first = false;
    }
  }
  return line + ") = " + statusString(status);
}

// Copies matching records in log order; empty when logging is off.
std::vector<CallRecord> Mainframe::calls(const std::string& function) const {
  std::vector<CallRecord> result;
  for (const CallRecord& call : log)
    if (call.function == function) result.push_back(call);
  return result;
}

// Compares the start of each described line, so a prefix may reach into the arguments, as
// "viOpen(" does; -1 when no record from index from onward matches.
int Mainframe::find(const std::string& prefix, size_t from) const {
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].describe().compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

// The trace line is written whether or not logEnabled keeps the record in memory.
void Mainframe::record(CallRecord call) {
  if (trace != nullptr && (fprintf(trace, "%s\n", call.describe().c_str()) < 0 || ferror(trace))) {
    // A full disk: said once, and tracing stops rather than leaving a trace
    // silently cut.
    reportTraceFailure(tracePath);
    trace = nullptr;
  }
  if (logEnabled) log.push_back(std::move(call));
}

}  // namespace sim
