/*
 * Collects one run's facts in a single static record and writes them when the run ends as one JSON
 * document. reportStart resolves the path, refuses a file that the VISA trace also leads to,
 * clears the record, and taps console text so that every "Error: " line is kept. As the run
 * proceeds, its steps feed the record through the report calls; some of them update it even when
 * no report is wanted. reportFinish closes any open error text, builds the document, clears the
 * record and replaces the file atomically at the target resolved at the start.
 */
#include "driver/run_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/console.h"
#include "driver/command_line.h"
#include "driver/console_tap.h"
#include "driver/driver.h"
#include "driver/file_replace.h"
#include "driver/host_facts.h"
#include "payload/payload.h"

namespace {

// Written first in the document as "format".
constexpr int REPORT_FORMAT = 2;

struct Report {
  const char* path = nullptr;
  const char* run = "update";
  const UpdateOptions* options = nullptr;
  std::time_t started = 0;
  std::string module = "null";  // the "module" object
  bool revisionsRead = false;
  int32_t before[ROM_SEGMENT_COUNT] = {};
  std::string after = "null";
  bool chosen[ROM_SEGMENT_COUNT] = {};
  bool programmed[ROM_SEGMENT_COUNT] = {};
  bool lanbootChosen = false;
  bool lanbootProgrammed = false;
  // Set by every reportProgrammed and cleared only by a "reboot" step whose result is 0. It is
  // written as "needsReboot".
  bool awaitingReboot = false;  // something was programmed since the last completed reboot
  // Only ever raised, by comparing enumerators, so the document shows the worst state seen.
  ModuleChannel channel = ModuleChannel::inStep;
  // These strings hold ready-made JSON fragments; document wraps steps and errors in brackets.
  std::string steps;            // the step objects, comma-separated
  std::string devices = "null"; // the "devices" array of a list run
  std::string errors;           // the error messages as JSON strings, comma-separated
  // Text without a line end and without "Error: " is put in front of the next write, so that an
  // "Error: " split across two writes is still found.
  std::string partialLine;      // console text since the last line end
  std::string message;          // the error message being collected
  bool collecting = false;      // message is open: its last line has no end yet
};
Report report;
OutputTarget reportTarget;  // where the report goes, resolved at the start

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string numbers(const int32_t values[ROM_SEGMENT_COUNT]) {
  std::string out = "[";
  // Revisions 3, 1, 4 give "[3,1,4]".
  for (int i = 0; i < ROM_SEGMENT_COUNT; ++i) out += (i > 0 ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

const char* boolean(bool value) { return value ? "true" : "false"; }

const char* channelText(ModuleChannel state) {
  switch (state) {
    case ModuleChannel::requestUnanswered: return "requestUnanswered";
    case ModuleChannel::outOfStep: return "outOfStep";
    // Any state other than the two named ones reads "inStep".
    default: return "inStep";
  }
}

// An attribute's value, or null when it could not be read.
std::string known(int32_t value) { return value == VXI_UNKNOWN ? "null" : std::to_string(value); }

std::string utc(std::time_t when) {
  std::tm parts{};
  // When utcTime fails, the document gets "" for that time.
  if (!utcTime(when, &parts)) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string hostText() {
  // The buffer is zeroed, so a hostName that writes nothing yields "".
  char name[256] = {};
  hostName(name, sizeof name);
  return name;
}

void finishMessage() {
  if (!report.errors.empty()) report.errors += ",";
  report.errors += quoted(report.message);
  report.message.clear();
  report.collecting = false;
}

// Keeps every error message, on either stream: a line that holds "Error: ",
// from there on, together with the lines that the same write printed after
// it, which continue the message ("Error: Unable to open A16.'" and the
// status text below it). One write is one message; a line "Error: " within
// it begins the next.
void keepErrorLines(bool, const char* text, size_t size) {
  std::string piece(text, size);
  size_t start = 0;
  // Only the open last line is continued, up to its line end; any lines after it in this write are
  // read afresh.
  if (report.collecting) {  // an earlier write left the message's last line open
    size_t end = piece.find('\n');
    report.message.append(piece, 0, end);
    if (end == std::string::npos) return;
    finishMessage();
    start = end + 1;
  }
  // For "Error: Unable to open A16.\nstatus\n", the first line opens the message and the second is
  // appended after "\n". The final line end then ends the loop, and finishMessage keeps one
  // message.
  std::string rest = report.partialLine + piece.substr(start);
  report.partialLine.clear();
  bool inMessage = false;
  size_t lineStart = 0;
  while (lineStart < rest.size()) {
    size_t end = rest.find('\n', lineStart);
    std::string line = rest.substr(lineStart, end == std::string::npos ? end : end - lineStart);
    size_t at = line.find("Error: ");
    if (at != std::string::npos) {
      if (inMessage) finishMessage();
      // Text in front of "Error: " on the same line is dropped from the message.
      report.message = line.substr(at);
      inMessage = true;
    } else if (inMessage) {
      report.message += "\n" + line;
    } else if (end == std::string::npos) {
      report.partialLine = line;
    }
    if (end == std::string::npos) {
      report.collecting = inMessage;
      return;
    }
    lineStart = end + 1;
  }
  if (inMessage) finishMessage();
}

std::string segmentsMember() {
  std::string out = "[";
  for (int i = 0; i < ROM_SEGMENT_COUNT; ++i) {
    if (i > 0) out += ",";
    // "before" stays null until the module's revisions have been read once.
    out += "{\"segment\":" + std::to_string(i) + ",\"before\":" +
           (report.revisionsRead ? std::to_string(report.before[i]) : "null") +
           ",\"carried\":" + std::to_string(romSegments[i].efile->revision) +
           ",\"chosen\":" + boolean(report.chosen[i]) +
           ",\"programmed\":" + boolean(report.programmed[i]) + "}";
  }
  return out + "]";
}

std::string document(int32_t status, std::time_t ended) {
  const UpdateOptions defaults;
  // Before reportRun is called, the interface and address come from a default-constructed
  // UpdateOptions.
  const UpdateOptions* options = report.options != nullptr ? report.options : &defaults;
  int32_t carried[ROM_SEGMENT_COUNT];
  for (int i = 0; i < ROM_SEGMENT_COUNT; ++i) carried[i] = romSegments[i].efile->revision;
  std::string chosen = "[";
  for (int i = 0; i < ROM_SEGMENT_COUNT; ++i)
    if (report.chosen[i]) chosen += (chosen.size() > 1 ? "," : "") + std::to_string(i);
  chosen += "]";
  return std::string("{\"format\":") + std::to_string(REPORT_FORMAT) +
         ",\"program\":\"q7340romupdate\",\"version\":" + quoted(PROGRAM_VERSION) +
         ",\"run\":" + quoted(report.run) + ",\"host\":" + quoted(hostText()) +
         ",\"started\":" + quoted(utc(report.started)) + ",\"ended\":" + quoted(utc(ended)) +
         ",\"interface\":" + quoted(options->vxiInterface) +
         ",\"logicalAddress\":" + std::to_string(options->logicalAddress) +
         ",\"carried\":" + numbers(carried) +
         ",\"carriedLanboot\":" + std::to_string(lanbootImage()->revision) +
         ",\"module\":" + report.module +
         ",\"moduleBefore\":" + (report.revisionsRead ? numbers(report.before) : "null") +
         ",\"moduleAfter\":" + report.after + ",\"chosen\":" + chosen +
         ",\"segments\":" + segmentsMember() + ",\"lanboot\":" + boolean(report.lanbootChosen) +
         ",\"lanbootProgrammed\":" + boolean(report.lanbootProgrammed) +
         ",\"needsReboot\":" + boolean(report.awaitingReboot) +
         ",\"moduleChannel\":" + quoted(channelText(report.channel)) + ",\"steps\":[" + report.steps +
         "],\"devices\":" + report.devices + ",\"status\":" + std::to_string(status) +
         ",\"errors\":[" + report.errors + "]}\n";
}

void refuse(const char* path, const char* why) {
  char* shown = printableText(path);  // the path as typed, control bytes escaped
  consolePrintf(consoleErr, "Error: cannot write the report %s: %s\n",
                shown != nullptr ? shown : "", why);
  std::free(shown);
}

// Whether `tracePath` leads to the report's file.
bool sameAsTrace(const char* tracePath) {
  if (tracePath == nullptr) return false;
  OutputTarget trace;
  char why[160];
  // A trace path that cannot be resolved counts as a different file.
  if (outputTargetResolve(tracePath, &trace, why, sizeof why) != 0) return false;
  bool same = outputTargetsSame(&reportTarget, &trace);
  outputTargetRelease(&trace);
  return same;
}

}  // namespace

int32_t reportStart(const char* path, const char* tracePath) {
  char why[160];
  outputTargetRelease(&reportTarget);  // a report started before and never finished
  if (fileReplaceCheck(path, &reportTarget, why, sizeof why) != 0) {
    refuse(path, why);
    return -1;
  }
  if (sameAsTrace(tracePath)) {
    // The resolved target is released before refusing, so a refused start holds nothing.
    outputTargetRelease(&reportTarget);
    refuse(path, "the file of the VISA trace");
    return -1;
  }
  // The record is cleared only after both checks pass.
  report = Report{};
  report.path = path;
  report.started = std::time(nullptr);
  consoleTapListen(keepErrorLines);
  return 0;
}

// True from a successful reportStart until reportFinish.
bool reportWanted() { return report.path != nullptr; }

void reportRun(const char* run, const UpdateOptions* options) {
  report.run = run;
  // Only the pointer is kept, and document reads it at finish, so `options` must outlive
  // reportFinish.
  report.options = options;
}

void reportModule(const char* interfaceName, const VxiDeviceIdentity* identity) {
  if (!reportWanted()) return;
  // Identity fields equal to VXI_UNKNOWN become null.
  report.module = "{\"interface\":" + quoted(interfaceName != nullptr ? interfaceName : "") +
                  ",\"logicalAddress\":" + known(identity->la) +
                  ",\"slot\":" + known(identity->slot) +
                  ",\"manufacturerId\":" + known(identity->manfId) +
                  ",\"modelCode\":" + known(identity->modelCode) + "}";
}

void reportRevisions(const int32_t revisions[ROM_SEGMENT_COUNT]) {
  if (!reportWanted()) return;
  // The first call fills "moduleBefore". Every later call replaces "moduleAfter", so the last
  // reading wins.
  if (!report.revisionsRead) {
    report.revisionsRead = true;
    for (int i = 0; i < ROM_SEGMENT_COUNT; ++i) report.before[i] = revisions[i];
  } else {
    report.after = numbers(revisions);
  }
}

void reportChosen(const int32_t chosen[ROM_SEGMENT_COUNT], int32_t lanboot) {
  // Choices accumulate by OR across calls: a segment chosen once stays chosen.
  for (int i = 0; i < ROM_SEGMENT_COUNT; ++i) report.chosen[i] = report.chosen[i] || chosen[i] != 0;
  report.lanbootChosen = report.lanbootChosen || lanboot != 0;
}

void reportProgrammed(int32_t segment) {
  // Lanboot has its own flag. An out-of-range segment marks nothing, but it still sets
  // awaitingReboot.
  if (segment == LANBOOT_SEGMENT)
    report.lanbootProgrammed = true;
  else if (segment >= 0 && segment < ROM_SEGMENT_COUNT)
    report.programmed[segment] = true;
  report.awaitingReboot = true;
}

void reportStep(const char* step, const char* subject, int32_t result, double seconds) {
  // This runs before the reportWanted check, so reboot tracking is kept even when no report is
  // wanted.
  if (std::strcmp(step, "reboot") == 0 && result == 0) report.awaitingReboot = false;
  if (!reportWanted()) return;
  if (!report.steps.empty()) report.steps += ",";
  char time[32];
  // Durations are written with three decimals, and a negative one becomes 0.000.
  std::snprintf(time, sizeof time, "%.3f", seconds < 0 ? 0.0 : seconds);
  report.steps += "{\"step\":" + quoted(step) + ",\"subject\":" + quoted(subject) +
                  ",\"result\":" + std::to_string(result) + ",\"seconds\":" + time + "}";
}

void reportModuleChannel(ModuleChannel state) {
  if (state > report.channel) report.channel = state;
}

void reportDevices(const VxiDeviceIdentity* devices, int32_t count) {
  if (!reportWanted()) return;
  // Each call replaces any earlier list, and a count of 0 gives "[]".
  report.devices = "[";
  for (int32_t i = 0; i < count; ++i) {
    const VxiDeviceIdentity& device = devices[i];
    report.devices += std::string(i > 0 ? "," : "") +
                      "{\"logicalAddress\":" + known(device.la) + ",\"slot\":" + known(device.slot) +
                      ",\"manufacturerId\":" + known(device.manfId) +
                      ",\"modelCode\":" + known(device.modelCode) +
                      ",\"resource\":" + quoted(device.rsrcName) + "}";
  }
  report.devices += "]";
}

int32_t reportFinish(int32_t status) {
  if (!reportWanted()) return 0;
  // A final line end closes an open line or message, so a last "Error: " printed without a line
  // end still reaches "errors".
  if (!report.partialLine.empty() || report.collecting) keepErrorLines(true, "\n", 1);
  std::string text = document(status, std::time(nullptr));
  const char* path = report.path;
  // The record is cleared before writing, so reportWanted is false afterwards even when the write
  // fails.
  report = Report{};  // the next run in this process starts without a report
  // Written where the path led at the start: what it names now cannot
  // redirect it, and what took the file's place meanwhile is left alone.
  int32_t written = fileReplaceAtomically(&reportTarget, text.data(), text.size());
  // errno is taken right after the write, before the release can change it.
  int error = errno;
  outputTargetRelease(&reportTarget);
  if (written == 0) return 0;
  // EINVAL is shown as the target no longer being a regular file; any other error is shown by its
  // strerror text.
  refuse(path, error == EINVAL ? "no longer a regular file" : std::strerror(error));
  return -1;
}
