// The simulator's settings and faults (settings.h): each entry a name, a
// meaning and how its text changes a MainframeConfig.
#include "sim/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

#include "sim/visa_extra.h"

namespace sim {
namespace {

using Apply = std::function<bool(MainframeConfig*, const std::string&, std::string*)>;

// Pairs the listed name and meaning with the function that applies text to a MainframeConfig; that
// function returns false and fills the reason when the text is refused.
struct Entry {
  SettingEntry info;
  Apply apply;
};

// %g keeps the bounds in messages short: 1e6 prints as "1e+06", 86400 as "86400".
std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A finite number from low to high; a whole one written as digits (with a
// sign at most: "1e2" and "100.0" are refused, not read as 100) when `whole`.
bool number(const std::string& text, double low, double high, bool whole, double* value,
            std::string* why) {
  const char* start = text.c_str();
  char* end = nullptr;
  double parsed = std::strtod(start, &end);
  // A leading sign is skipped so "-5" and "+5" count as digits; a lone "-" fails the size test and
  // so is not digits.
  size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  bool digits = text.size() > sign &&
                text.find_first_not_of("0123456789", sign) == std::string::npos;
  // Refused when strtod read nothing, stopped before the end ("5x", "5 "), gave infinity or NaN,
  // or fell outside the range, or when a whole number is required but digits is false: "100.0"
  // parses fully to 100 yet is refused. *value is left untouched on refusal.
  if (end == start || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high ||
      (whole && !digits)) {
    *why = std::string("not a ") + (whole ? "whole number" : "number") + " from " +
           shortNumber(low) + " to " + shortNumber(high);
    return false;
  }
  *value = parsed;
  return true;
}

// A setting that is a number in a range, stored through `store`.
Entry numeric(const char* name, const char* meaning, double low, double high, bool whole,
              std::function<void(MainframeConfig*, double)> store) {
  // The bounds and store are captured by value, so each entry's function keeps its own range after
  // numeric returns.
  return {{name, meaning}, [=](MainframeConfig* config, const std::string& text, std::string* why) {
            double value = 0;
            if (!number(text, low, high, whole, &value, why)) return false;
            store(config, value);
            return true;
          }};
}

Entry flag(const char* name, const char* meaning, std::function<void(MainframeConfig*, bool)> store) {
  // Only 0 or 1 written as digits pass, with an optional sign such as "+1"; "true", "2" and "-1"
  // are refused.
  return numeric(name, meaning, 0, 1, true,
                 [store](MainframeConfig* config, double value) { store(config, value != 0); });
}

Entry microseconds(const char* name, const char* meaning, double BusCosts::*cost) {
  // The text is in microseconds and is stored in seconds: "2.5" stores 2.5e-6.
  return numeric(name, meaning, 0, 1e6, false,
                 [cost](MainframeConfig* config, double value) { config->costs.*cost = value * 1e-6; });
}

// The items of a comma-separated list, without empty ones.
std::vector<std::string> items(const std::string& text) {
  std::vector<std::string> list;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) if (!item.empty()) list.push_back(item);
  return list;
}

// A whole number in decimal or 0x hexadecimal, of 32 bits signed or unsigned.
bool integer(const std::string& text, int64_t* value) {
  // strtoll on "" would stop at the terminating '\0' and appear to succeed, so empty text is
  // refused here first.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoll take a 0x prefix, errno catches overflow of long long, and the range
  // admits both signed and unsigned 32-bit values, so "-1" and "0xFFFFFFFF" both pass.
  long long parsed = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > UINT32_MAX) return false;
  *value = parsed;
  return true;
}

// NAME or NAME:NUMBER items into a map, the number through `read`.
template <typename Key, typename Value>
bool pairs(const std::string& text, bool keyIsTag, const std::function<bool(const std::string&, Value*)>& read,
           Value fallback, std::map<Key, Value>* into) {
  // Built locally so *into changes only when every item reads.
  std::map<Key, Value> result;
  for (const std::string& item : items(text)) {
    size_t colon = item.find(':');
    std::string key = item.substr(0, colon);
    // An item without a colon keeps the fallback: "init" becomes init with -1 when the fallback is
    // -1.
    Value value = fallback;
    // An empty key such as ":5" refuses the whole text.
    if (key.empty() || (colon != std::string::npos && !read(item.substr(colon + 1), &value)))
      return false;
    if constexpr (std::is_same_v<Key, int32_t>) {
      int64_t tag = 0;
      // Integer keys need keyIsTag and a key that integer accepts: "7:0.5" gives tag 7.
      if (!keyIsTag || !integer(key, &tag)) return false;
      // A repeated key overwrites the earlier value: "7:1,7:2" keeps 2.
      result[static_cast<int32_t>(tag)] = value;
    } else {
      result[key] = value;
    }
  }
  *into = std::move(result);
  return true;
}

bool seconds(const std::string& text, double* value) {
  std::string why;
  // Range 0 to 86400 as the other second settings; the reason is dropped because the entry's
  // refusal text replaces it.
  return number(text, 0, 86400, false, value, &why);
}

bool negativeResult(const std::string& text, int32_t* value) {
  int64_t parsed = 0;
  // Zero and positive values are refused; "-3" gives -3.
  if (!integer(text, &parsed) || parsed >= 0) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

// FUNCTION[@FILTER]=STATUS[#NTH][+] items: a VISA function fails with
// STATUS on its NTH matching call (1), and on every one after with "+". The
// filter is an attribute (a number) for viGetAttribute/viSetAttribute, a
// resource name for viOpen.
bool visaFaults(const std::string& text, std::vector<Fault>* into) {
  std::vector<Fault> faults;
  for (std::string item : items(text)) {
    Fault fault;
    // The last '=' splits the item, and the function must begin with "vi"; in "viOpen@A=B=-5" the
    // filter is "A=B".
    size_t equals = item.rfind('=');
    if (equals == std::string::npos || item.rfind("vi", 0) != 0) return false;
    std::string target = item.substr(0, equals), outcome = item.substr(equals + 1);
    size_t at = target.find('@');
    fault.function = target.substr(0, at);
    if (at != std::string::npos) {
      std::string filter = target.substr(at + 1);
      int64_t attribute = 0;
      // viOpen takes any non-empty filter as a resource name, other functions need a whole-number
      // attribute, and an empty filter ("viRead@=-5") is refused because integer("") fails.
      if (fault.function == "viOpen" && !filter.empty()) {
        fault.resource = filter;
      } else if (integer(filter, &attribute)) {
        fault.attribute = static_cast<ViAttr>(attribute);
      } else {
        return false;
      }
    }
    // The "+" is stripped before looking for '#', so "-5#3+" gives status -5, nth 3, and always
    // set.
    fault.always = !outcome.empty() && outcome.back() == '+';
    if (fault.always) outcome.pop_back();
    size_t hash = outcome.find('#');
    int64_t status = 0, nth = 1;
    // A status of 0 is refused, and a given NTH must be at least 1; without '#' it stays 1.
    if (!integer(outcome.substr(0, hash), &status) || status == 0) return false;
    if (hash != std::string::npos && (!integer(outcome.substr(hash + 1), &nth) || nth < 1))
      return false;
    // Going through uint32_t lets both negative decimals and hex values above INT32_MAX land on
    // the same 32 status bits.
    fault.status = static_cast<ViStatus>(static_cast<uint32_t>(status));
    fault.nth = static_cast<int>(nth);
    faults.push_back(fault);
  }
  *into = std::move(faults);
  return true;
}

// A setting whose text is read by `read`, refused with `refusal`.
Entry parsed(const char* name, const char* meaning, const char* refusal,
             std::function<bool(MainframeConfig*, const std::string&)> read) {
  return {{name, meaning}, [=](MainframeConfig* config, const std::string& text, std::string* why) {
            // Works on a copy, so refused text leaves *config unchanged even when read had already
            // changed fields, as the late-tag readers write straight into it.
            MainframeConfig changed = *config;
            if (!read(&changed, text)) {
              *why = refusal;
              return false;
            }
            *config = std::move(changed);
            return true;
          }};
}

// Settings whose files are opened by whoever makes the mainframe.
Entry fileSetting(const char* name, const char* meaning) {
  // Any text is accepted and nothing changes, so applySetting still recognises these names.
  return {{name, meaning}, [](MainframeConfig*, const std::string&, std::string*) { return true; }};
}

const std::vector<Entry>& entries() {
  using module::ModuleConfig;
  // The table is built once on the first call; its order is the order settingsTable lists.
  static const std::vector<Entry> table = {
      numeric("Q7SIM_Q7340_LA", "logical address of the Q7340 module, 0 to 255 written as digits",
              0, 255, true, [](MainframeConfig* c, double v) { c->q7340La = static_cast<int>(v); }),
      flag("Q7SIM_SLOT_ZERO", "1: a slot-0 controller at LA 0; 0: none",
           [](MainframeConfig* c, bool v) { c->slotZero = v; }),
      flag("Q7SIM_COMMAND_QUERY", "0: viVxiCommandQuery answers VI_ERROR_NSUP_OPER",
           [](MainframeConfig* c, bool v) { c->commandQuerySupported = v; }),
      microseconds("Q7SIM_COST_SINGLE16_US", "single D16 access, microseconds (each cost 0 to 1e6)",
                   &BusCosts::single16),
      microseconds("Q7SIM_COST_SINGLE32_US", "single D32 access", &BusCosts::single32),
      microseconds("Q7SIM_COST_BLOCK16_US", "each element of a 16-bit block move", &BusCosts::block16),
      microseconds("Q7SIM_COST_BLOCK32_US", "each element of a 32-bit block move", &BusCosts::block32),
      microseconds("Q7SIM_COST_BLOCK_SETUP_US", "each block move", &BusCosts::blockSetup),
      fileSetting("Q7SIM_TRACE", "a file to which each VISA call's line is appended"),
      parsed("Q7SIM_MODULE", "the flash at power-up: older, uptodate or newer",
             "not older, uptodate or newer", [](MainframeConfig* c, const std::string& t) {
               // Only these exact lowercase words select a flash image; anything else is refused.
               if (t == "older") c->module.flash = module::olderModuleFlash();
               else if (t == "uptodate") c->module.flash = module::upToDateFlash();
               else if (t == "newer") c->module.flash = module::newerGenerationFlash();
               else return false;
               return true;
             }),
      fileSetting("Q7SIM_STATE_FILE", "file that keeps the module's flash between runs"),
      numeric("Q7SIM_STATE_LOCK_SECONDS", "how long a mainframe waits for another on the state file",
              0, 600, false, [](MainframeConfig* c, double v) { c->stateLockSeconds = v; }),
      numeric("Q7SIM_PROGRAM_SECONDS", "seconds one programming function takes", 0, 86400, false,
              [](MainframeConfig* c, double v) { c->module.programTime = v; }),
      numeric("Q7SIM_BOOT_SECONDS", "seconds from a reboot to the ready bit", 0, 86400, false,
              [](MainframeConfig* c, double v) { c->module.bootTime = v; }),
      numeric("Q7SIM_HANDSHAKE_SECONDS", "seconds from the write of 1 to Status bit 2", 0, 86400, false,
              [](MainframeConfig* c, double v) { c->module.handshakeTime = v; }),
      numeric("Q7SIM_REPLY_LATENCY_SECONDS", "seconds from a request's arrival to its answer", 0, 86400,
              false, [](MainframeConfig* c, double v) { c->module.replyLatency = v; }),
      numeric("Q7SIM_DRAIN_BYTES_PER_SECOND", "rate the module takes bytes off its incoming FIFOs, 0: stalled",
              0, 1e12, false, [](MainframeConfig* c, double v) { c->module.drainRate = v; }),
      numeric("Q7SIM_INCOMING_CAPACITY", "bytes of the 16-bit incoming FIFO", 2, 1 << 24, true,
              [](MainframeConfig* c, double v) { c->module.incomingCapacity = static_cast<uint32_t>(v); }),
      numeric("Q7SIM_OUTGOING_CAPACITY", "bytes of the 16-bit outgoing FIFO", 2, 32766, true,
              [](MainframeConfig* c, double v) { c->module.outgoingCapacity = static_cast<uint32_t>(v); }),
      numeric("Q7SIM_INCOMING32_CAPACITY", "bytes of the 32-bit incoming FIFO", 4, 1 << 24, true,
              [](MainframeConfig* c, double v) { c->module.incoming32Capacity = static_cast<uint32_t>(v); }),
      numeric("Q7SIM_OUTGOING32_CAPACITY", "bytes of the 32-bit outgoing FIFO", 4, 1 << 24, true,
              [](MainframeConfig* c, double v) { c->module.outgoing32Capacity = static_cast<uint32_t>(v); }),
      numeric("Q7SIM_MAX_FRAME_PAYLOAD", "largest payload a size word may announce, bytes", 0,
              INT32_MAX, true,
              [](MainframeConfig* c, double v) { c->module.maxFramePayload = static_cast<int32_t>(v); }),
      flag("Q7SIM_RESET_REQUEST", "1: the module asks for a reset at power-up (Status bit 1)",
           [](MainframeConfig* c, bool v) { c->module.resetRequestAtPowerUp = v; }),
      flag("Q7SIM_MARKER_BEFORE_REPLY", "1: a word of value 1 ahead of every reply frame",
           [](MainframeConfig* c, bool v) { c->module.markerBeforeReply = v; }),
      flag("Q7SIM_POLLED_PORTIONS", "1: bit 31 of the receive word at 0x3C",
           [](MainframeConfig* c, bool v) { c->module.polledPortions = v; }),
      flag("Q7SIM_VXI_READY_BIT", "1: Status bit 3 reads 1 while up",
           [](MainframeConfig* c, bool v) { c->module.vxiReadyBit = v; }),
      numeric("Q7SIM_AUX16_VALUE", "what the register at 0x38 reads, 0 to 65535", 0, 65535, true,
              [](MainframeConfig* c, double v) { c->module.aux16Value = static_cast<uint16_t>(v); }),
      parsed("Q7SIM_FAIL_COMMAND",
             "NAME or NAME:RESULT, comma-separated: the module function returns RESULT (negative, -1) and changes nothing",
             "not NAME or NAME:RESULT with a negative whole RESULT",
             [](MainframeConfig* c, const std::string& t) {
               std::map<std::string, int32_t> failing;
               // An empty list is refused; map insert keeps keys already present, so a name failed
               // by an earlier application keeps its first result while new names are added.
               if (!pairs<std::string, int32_t>(t, false, negativeResult, -1, &failing) || failing.empty())
                 return false;
               c->module.faults.failingCommands.insert(failing.begin(), failing.end());
               return true;
             }),
      parsed("Q7SIM_SILENT_TAGS", "tags, comma-separated: the request is carried out, its answer never sent",
             "not a list of tags", [](MainframeConfig* c, const std::string& t) {
               std::set<int32_t> tags;
               for (const std::string& item : items(t)) {
                 int64_t tag = 0;
                 if (!integer(item, &tag)) return false;
                 tags.insert(static_cast<int32_t>(tag));
               }
               // Assigned before the emptiness check; an empty list returns false and parsed
               // discards the copy. Earlier tags are replaced, not merged.
               c->module.faults.silentTags = tags;
               return !tags.empty();
             }),
      parsed("Q7SIM_SILENT_COMMANDS", "module functions, comma-separated: carried out, their answer never sent",
             "not a list of function names", [](MainframeConfig* c, const std::string& t) {
               std::vector<std::string> names = items(t);
               // Replaces any earlier set; repeated names collapse into one.
               c->module.faults.silentCommands = std::set<std::string>(names.begin(), names.end());
               return !names.empty();
             }),
      parsed("Q7SIM_LATE_TAGS", "TAG:SECONDS, comma-separated: extra seconds before the answer to a tag",
             "not a list of TAG:SECONDS", [](MainframeConfig* c, const std::string& t) {
               // The NaN fallback marks a TAG without ":SECONDS", which none_of then refuses:
               // "3:0.5,4" fails, "3:0.5,4:1" gives two tags. The map replaces any earlier one.
               return pairs<int32_t, double>(t, true, seconds, NAN, &c->module.faults.lateTags) &&
                      !c->module.faults.lateTags.empty() &&
                      std::none_of(c->module.faults.lateTags.begin(), c->module.faults.lateTags.end(),
                                   [](const auto& p) { return std::isnan(p.second); });
             }),
      parsed("Q7SIM_LATE_COMMANDS", "NAME:SECONDS, comma-separated: extra seconds before a command's answer",
             "not a list of NAME:SECONDS", [](MainframeConfig* c, const std::string& t) {
               // Same rule for names: every item needs ":SECONDS", and the map replaces any
               // earlier one.
               return pairs<std::string, double>(t, false, seconds, NAN, &c->module.faults.lateCommands) &&
                      !c->module.faults.lateCommands.empty() &&
                      std::none_of(c->module.faults.lateCommands.begin(),
                                   c->module.faults.lateCommands.end(),
                                   [](const auto& p) { return std::isnan(p.second); });
             }),
      numeric("Q7SIM_REVISION_REPLY_STATUS", "status word of the revision reply (0x2B)", INT32_MIN,
              INT32_MAX, true,
              [](MainframeConfig* c, double v) { c->module.faults.revisionReplyStatus = static_cast<int32_t>(v); }),
      numeric("Q7SIM_REVISION_REPLY_EXTRA_WORDS", "words added to (negative: dropped from) the revision reply",
              -64, 64, true,
              [](MainframeConfig* c, double v) { c->module.faults.revisionReplyExtraWords = static_cast<int32_t>(v); }),
      flag("Q7SIM_REBOOT_NEVER_COMPLETES", "1: the ready bit stays clear after a reboot",
           [](MainframeConfig* c, bool v) { c->module.faults.rebootNeverCompletes = v; }),
      flag("Q7SIM_READY_BIT_STUCK", "1: the write of 1 to Control is ignored, bit 0 never clears",
           [](MainframeConfig* c, bool v) { c->module.faults.readyBitStuck = v; }),
      flag("Q7SIM_HANDSHAKE_BIT_NEVER_SET", "1: Status bit 2 never sets during the reset handshake",
           [](MainframeConfig* c, bool v) { c->module.faults.handshakeBitNeverSet = v; }),
      flag("Q7SIM_STOP_SENDING_MID_FRAME", "1: the next reply stops after half its words, nothing more until a reboot",
           [](MainframeConfig* c, bool v) { c->module.faults.stopSendingMidFrame = v; }),
      parsed("Q7SIM_REPLY_SIZE", "the size word of every reply: none, notmultipleof4, negative or huge",
             "not none, notmultipleof4, negative or huge", [](MainframeConfig* c, const std::string& t) {
               using module::ReplySizeFault;
               auto& fault = c->module.faults.replySize;
               if (t == "none") fault = ReplySizeFault::None;
               else if (t == "notmultipleof4") fault = ReplySizeFault::NotMultipleOf4;
               else if (t == "negative") fault = ReplySizeFault::Negative;
               else if (t == "huge") fault = ReplySizeFault::Huge;
               else return false;
               return true;
             }),
      numeric("Q7SIM_GARBAGE_WORDS", "random words ahead of every reply, 0 to 65536", 0, 65536, true,
              [](MainframeConfig* c, double v) { c->module.faults.garbageWordsBeforeReply = static_cast<uint32_t>(v); }),
      numeric("Q7SIM_GARBAGE_SEED", "seed of those words (xorshift), 1 to 4294967295", 1, UINT32_MAX, true,
              [](MainframeConfig* c, double v) { c->module.faults.seed = static_cast<uint32_t>(v); }),
      parsed("Q7SIM_VISA_FAULT",
             "FUNCTION[@FILTER]=STATUS[#NTH][+], comma-separated: a VISA call fails with STATUS",
             "not FUNCTION[@FILTER]=STATUS[#NTH][+] items",
             [](MainframeConfig* c, const std::string& t) {
               std::vector<Fault> faults;
               if (!visaFaults(t, &faults) || faults.empty()) return false;
               // Faults are appended after earlier ones, so repeated applications accumulate.
               c->visaFaults.insert(c->visaFaults.end(), faults.begin(), faults.end());
               return true;
             }),
      fileSetting("Q7SIM_REPLAY", "an exchange record the module plays instead of its message server"),
      numeric("Q7SIM_IDLE_SECONDS", "the mainframe process ends this long after its last client left",
              0, 86400, false, [](MainframeConfig* c, double v) { c->idleSeconds = v; }),
  };
  return table;
}

}  // namespace

const std::vector<SettingEntry>& settingsTable() {
  // Built once from entries, in the same order, keeping only names and meanings.
  static const std::vector<SettingEntry> names = [] {
    std::vector<SettingEntry> list;
    for (const Entry& entry : entries()) list.push_back(entry.info);
    return list;
  }();
  return names;
}

bool applySetting(MainframeConfig* config, const std::string& name, const std::string& value,
                  std::string* why) {
  // Linear search by exact, case-sensitive name; the entry's function fills *why on refusal.
  for (const Entry& entry : entries())
    if (name == entry.info.name) return entry.apply(config, value, why);
  *why = "not a setting of the simulator";
  return false;
}

}  // namespace sim
