// The update session: connection, library loads, the revision query and
// table, selection, confirmation, download, programming, removal, the reboot
// or the advice to reboot, and the unload. When an update moves the module
// from one operating-system generation to the other, the self test is
// programmed only after the module has rebooted into the new operating
// system, in a second pass of the same session.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/console.h"
#include "common/progress.h"
#include "driver/dialogue.h"
#include "driver/interruption.h"
#include "driver/keep_awake.h"
#include "driver/module_reboot.h"
#include "driver/progress_view.h"
#include "driver/revision_table.h"
#include "driver/run_report.h"
#include "driver/run_stop.h"
#include "driver/session.h"
#include "driver/stream_mode.h"
#include "msg/msg.h"
#include "payload/payload.h"

namespace {

constexpr int32_t NEWER_OS_GENERATION = 120000;
constexpr int32_t OS_SEGMENT = 0;
constexpr int32_t SELF_TEST_SEGMENT = 4;
constexpr uint32_t A16_WINDOW_SIZE = 65536;
constexpr const char* UPDATE_LIBRARY = "romupdate.out";

enum SelftestState { SELFTEST_NORMAL = 0, SELFTEST_AFTER_REBOOT = 1, SELFTEST_SECOND_PASS = 2 };

// What one pass decided: end the session with a status, or run again.
struct PassOutcome {
  bool secondPass;
  int32_t status;
};

// Session state, owned by the session for the life of the process.
struct SessionState {
  VxiDevice* vximem_id;           // the interface's memory-access resource
  void* a16;                      // the mapped A16 window, 65536 bytes from bus address 0
  LwfChannel* cmdLwf;             // the command channel to the module
  int32_t vxistatus;              // last value read from the Status register
  int32_t updateSegRev[ROM_SEGMENT_COUNT];  // revisions in this update
  int32_t romSegRev[ROM_SEGMENT_COUNT];     // revisions in the module's flash
  int32_t progSeg[ROM_SEGMENT_COUNT];       // 1 = program this segment in this pass
  int32_t lanbootLoaded;          // "bootrom.hex" is stored on the module
  int32_t selftestState;
  char selftestrev_str[48];       // decimal text of the self-test image's revision
  bool programmingUnanswered;     // a programming function got no answer in time
};

SessionState session;

bool isNewerGeneration(int32_t osRevision) { return osRevision >= NEWER_OS_GENERATION; }

void say(const UpdateOptions* options, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void say(const UpdateOptions* options, const char* format, ...) {
  if (options->quiet) return;
  va_list arguments;
  va_start(arguments, format);
  consoleVprintf(consoleOut, format, arguments);
  va_end(arguments);
}

int32_t sessionError(const char* format, const char* text = nullptr) {
  consolePrintf(consoleErr, format, text);
  return -1;
}

// Reports a failed transfer of one image; false, so that a step can end with it.
bool imageFailed(const char* format, const PayloadRecord* image) {
  consolePrintf(consoleErr, format, image->name);
  return false;
}

bool anyChosen() {
  for (int32_t chosen : session.progSeg)
    if (chosen) return true;
  return false;
}

// The embedded images of the segments and of lanboot.
const PayloadRecord* segmentImage(int32_t segment) { return romSegments[segment].efile; }

int32_t storeFile(const PayloadRecord* image) {
  keepAwakeStart();  // from the first image stored to the end of the run
  progressViewSubject(image->name);
  double start = elapsedSeconds();
  int32_t result = q7340MsgFilePut(session.cmdLwf, image->name, payloadData(image),
                                   static_cast<int32_t>(image->fileSize));
  reportStep("store", image->name, result, elapsedSeconds() - start);
  return result;
}

int32_t execute(const char* command, const MsgParameter* parameters = nullptr) {
  double start = elapsedSeconds();
  int32_t result = q7340MsgCmdXeq(session.cmdLwf, command, parameters);
  reportStep(std::strcmp(command, "unld") == 0 ? "unload" : "program", command, result,
             elapsedSeconds() - start);
  return result;
}

void removeFile(const PayloadRecord* image) {
  double start = elapsedSeconds();
  int32_t result = q7340MsgRm(session.cmdLwf, image->name);
  reportStep("remove", image->name, result, elapsedSeconds() - start);
  if (result < 0) consolePrintf(consoleErr, "Error: failed to remove ROM file %s\n", image->name);
}

// Step U: unload the update library. A pass that failed in its download or
// programming keeps -1 whatever the unload says.
int32_t unloadUpdateLibrary(bool failedBefore) {
  runStepIs("while unloading romupdate.out");
  const MsgParameter parameters[] = {{"S", UPDATE_LIBRARY}, {nullptr, nullptr}};
  int32_t result = execute("unld", parameters);
  if (result < 0) {
    consolePrintf(consoleErr, "Error: failed to unload dldfile %s\n", UPDATE_LIBRARY);
    return -1;
  }
  return failedBefore ? -1 : result;
}

void selectSegments(const UpdateOptions* options) {
  for (int32_t i = 0; i < ROM_SEGMENT_COUNT; ++i) {
    bool asked = options->segment == -1 || options->segment == i;
    bool newer = session.updateSegRev[i] > session.romSegRev[i];
    session.progSeg[i] = asked && (options->force || newer) ? 1 : 0;
  }
}

// The self test of one generation does not run on an operating system of the
// other: it waits for the reboot into the new one, or is left out.
void applySelftestRule(const UpdateOptions* options) {
  if (!session.progSeg[SELF_TEST_SEGMENT]) return;
  if (isNewerGeneration(session.romSegRev[OS_SEGMENT]) ==
      isNewerGeneration(session.updateSegRev[OS_SEGMENT]))
    return;
  if (session.progSeg[OS_SEGMENT]) {
    session.selftestState = SELFTEST_AFTER_REBOOT;
    say(options, "Selftest will be updated after the module reboots.\n\n");
  } else {
    consolePrintf(consoleOut, "Selftest will not be updated because it is not compatible with OS.\n");
    consolePrintf(consoleOut, "Update the OS before updating selftest.\n\n");
  }
  session.progSeg[SELF_TEST_SEGMENT] = 0;
}

void printSummary(const UpdateOptions* options) {
  if (options->quiet) return;
  consolePrintf(consoleOut, "ROM segment to be programmed:\n");
  printRevisionHead(consoleOut);
  for (int32_t i = 0; i < ROM_SEGMENT_COUNT; ++i)
    if (session.progSeg[i]) printRevisionRow(consoleOut, romSegments[i], session.updateSegRev[i]);
  if (options->lanboot) consolePrintf(consoleOut, "\nPrograming lanboot ROM segment.\n\n");
  consolePrintf(consoleOut, "\nPrograming can take up to 60 seconds for some ROM segments.\n");
  consolePrintf(consoleOut, "WARNING: Programming of the Q7340 ROM must not be interrupted.\n\n");
}

bool confirmProgramming(const UpdateOptions* options) {
  runStepIs("at the programming question");
  if (options->force)
    return options->segment == -1
               ? askQuestion(AnswerDefault::no, "Program all ROM segments now (y/n)[n]? ")
               : askQuestion(AnswerDefault::no, "Program ROM segment %d now (y/n)[n]? ",
                             options->segment);
  return options->segment == -1
             ? askQuestion(AnswerDefault::no, "Program new ROM segments now (y/n)[n]? ")
             : askQuestion(AnswerDefault::no, "Program new ROM segment %d now (y/n)[n]? ",
                           options->segment);
}

void dumpImage(const UpdateOptions* options) {
  if (options->dumpSegment < 0 || options->dumpSegment >= ROM_SEGMENT_COUNT) return;
  const PayloadRecord* image = segmentImage(options->dumpSegment);
  consolePrintf(consoleErr, "dumping file %s\n", image->name);
  streamWriteBinary(payloadData(image), image->fileSize, consoleOut);
}

// "bootrom.hex" goes with the operating system of the older generation, and
// with every forced one.
bool lanbootGoesWithOs(const UpdateOptions* options) {
  return !isNewerGeneration(session.romSegRev[OS_SEGMENT]) || options->force;
}

// Steps 20 to 22: store every chosen image. False after a failure (reported).
bool download(UpdateOptions* options) {
  const PayloadRecord* lanbootFile = lanbootImage();
  for (int32_t i = 0; i < ROM_SEGMENT_COUNT; ++i) {
    if (!session.progSeg[i]) continue;
    runStepIsSegment("while downloading ROM segment %d", i);
    say(options, "Downloading ROM segment %d \n", i);
    if (storeFile(segmentImage(i)) != 0)
      return imageFailed("Error: failed to download ROM file %s\n", segmentImage(i));
    if (i == OS_SEGMENT && lanbootGoesWithOs(options)) {
      options->lanboot = 1;
      session.lanbootLoaded = 1;
      runStepIs("while downloading the lanboot ROM segment");
      if (storeFile(lanbootFile) != 0)
        return imageFailed("Error: failed to download ROM file %s\n", lanbootFile);
    }
  }
  if (options->lanboot && !session.lanbootLoaded) {
    session.lanbootLoaded = 1;
    runStepIs("while downloading the lanboot ROM segment");
    say(options, "Downloading lanboot ROM segment \n");
    if (storeFile(lanbootFile) != 0)
      return imageFailed("Error: failed to download ROM file %s\n", lanbootFile);
  }
  say(options, "\n");
  return true;
}

// The operating system may be new by now and lanboot old, which no revision
// shows: the operator is told the least that programs lanboot again.
bool programLanboot() {
  progressViewSubject("programming lanboot");
  if (execute(lanbootProgCmd) < 0) {
    imageFailed("Error: failed to program ROM file %s\n", lanbootImage());
    consolePrintf(consoleErr, "To program lanboot again, q7340romupdate -S 99\n");
    return false;
  }
  reportProgrammed(LANBOOT_SEGMENT);
  return true;
}

// Steps 23 to 25: program every chosen segment, lanboot right after the
// operating system. False after a failure (reported).
bool program(UpdateOptions* options) {
  for (int32_t i = 0; i < ROM_SEGMENT_COUNT; ++i) {
    if (!session.progSeg[i]) continue;
    say(options, "Programing ROM segment %d\n", i);
    progressViewSubject("programming");
    if (execute(romSegments[i].progCmd) < 0)
      return imageFailed("Error: failed to program ROM file %s\n", segmentImage(i));
    reportProgrammed(i);
    if (i == OS_SEGMENT && session.lanbootLoaded) {
      options->lanboot = 0;
      if (!programLanboot()) return false;
    }
    if (i == SELF_TEST_SEGMENT && isNewerGeneration(session.romSegRev[OS_SEGMENT])) {
      std::snprintf(session.selftestrev_str, sizeof session.selftestrev_str, "%d",
                    session.updateSegRev[SELF_TEST_SEGMENT]);
      const MsgParameter parameters[] = {{"I", session.selftestrev_str}, {nullptr, nullptr}};
      (void)execute("q7340FlashProgSelftestRev", parameters);
    }
  }
  if (options->lanboot && session.lanbootLoaded) {
    options->lanboot = 0;
    say(options, "Programing lanboot ROM segment \n");
    if (!programLanboot()) return false;
  }
  say(options, "\n");
  return true;
}

// Steps 26 and 27: remove the stored images; a failure is reported only.
void removeImages(const UpdateOptions* options) {
  for (int32_t i = 0; i < ROM_SEGMENT_COUNT; ++i) {
    if (!session.progSeg[i]) continue;
    removeFile(segmentImage(i));
    if (i == OS_SEGMENT && lanbootGoesWithOs(options)) {
      session.lanbootLoaded = 0;
      removeFile(lanbootImage());
    }
  }
  if (session.lanbootLoaded) {
    session.lanbootLoaded = 0;
    removeFile(lanbootImage());
  }
}

// The reboot ends the session with its result.
PassOutcome rebooted(const char* which, double start, int32_t result) {
  reportStep("reboot", which, result, elapsedSeconds() - start);
  return {false, result};
}

// Step 28: reboot into the new operating system, then a fresh channel for the
// second pass, which programs the self test alone.
PassOutcome rebootForSelftest(UpdateOptions* options) {
  runStepIs("while rebooting the module");
  runAwaitsReboot(false);
  double start = elapsedSeconds();
  int32_t result = selftestReboot(options, session.cmdLwf);
  reportStep("reboot", "selftest", result, elapsedSeconds() - start);
  if (result != 0) return {false, result};
  for (int32_t& chosen : session.progSeg) chosen = 0;
  session.selftestState = SELFTEST_SECOND_PASS;
  options->segment = SELF_TEST_SEGMENT;
  options->force = 1;
  lwf_free(session.cmdLwf);
  session.cmdLwf = nullptr;
  if (lwf_init(session.vximem_id, options->logicalAddress, LWF_CMD, nullptr, &session.cmdLwf) != 0)
    return {false, sessionError("Error: failed to initialize host to Q7340 cmd channel LWF\n")};
  return {true, 0};
}

// Step 29: the reboot question, or the advice to reboot later.
PassOutcome finishUpdate(UpdateOptions* options) {
  say(options, "Reboot the module for the ROM changes to be effective.\n");
  runStepIs("at the reboot question");
  if (!options->nonInteractive &&
      askQuestion(AnswerDefault::yes, "Reboot Q7340 module now (y/n)[y]? ")) {
    runStepIs("while rebooting the module");
    runAwaitsReboot(false);
    double start = elapsedSeconds();
    return rebooted("confirmed", start, confirmedReboot(options, session.cmdLwf));
  }
  say(options, "To reboot the Q7340 module, q7340romupdate -R\n");
  return {false, unloadUpdateLibrary(false)};
}

// Steps 23 to 27 with the stop signals held: programming is not cut short,
// and a signal that came meanwhile ends the update after it, with the stored
// images removed and no reboot. False when the pass ends here; *status is then
// the session's.
bool programAndRemove(UpdateOptions* options, int32_t* status) {
  // A signal that came before programming stops the run here, in the name of
  // the step it came in.
  runStepIs("after programming");
  holdStopSignals();
  int32_t unansweredBefore = msgRequestsUnanswered;
  bool programmed = program(options);
  if (msgRequestsUnanswered > unansweredBefore) session.programmingUnanswered = true;
  int32_t interruption = releaseStopSignals();
  if (programmed) {
    runAwaitsReboot(true);
    runStepIs("while removing the ROM files after programming");
  }
  if (!programmed) {
    *status = unloadUpdateLibrary(true);
  } else {
    removeImages(options);
    if (interruption == 0) return true;
    (void)unloadUpdateLibrary(false);
    *status = -1;
  }
  if (interruption != 0)
    consolePrintf(consoleErr, "Error: update interrupted by %s after programming\n",
                  stopSignalName(interruption));
  return false;
}

// Who the module is, for the report: attributes only, no module command.
// Nothing is reported when no device answers at the address.
void reportModuleIdentity(const UpdateOptions* options) {
  const char* interfaceName = vxiInterfaceName(session.vximem_id);
  char name[VXI_INTERFACE_MAX + 1];
  std::snprintf(name, sizeof name, "%s", interfaceName != nullptr ? interfaceName : "");
  VxiDeviceIdentity identity;
  if (vxiDeviceIdentity(session.vximem_id, options->logicalAddress, &identity) == 0)
    reportModule(name, &identity);
}

PassOutcome runPass(UpdateOptions* options) {
  double start = elapsedSeconds();
  if (options->reboot) {
    runStepIs("while rebooting the module");
    return rebooted("requested", start, requestedReboot(options, session.cmdLwf));
  }
  runStepIs("while loading dldmsgLib.out");
  int32_t loaded = q7340MsgLibLoad(session.cmdLwf);
  reportStep("load", "dldmsgLib.out", loaded, elapsedSeconds() - start);
  if (loaded != 0) return {false, sessionError("Error: failed initialize Q7340, check address\n")};
  runStepIs("while loading romupdate.out");
  const PayloadRecord* library = payloadFind(UPDATE_LIBRARY);
  start = elapsedSeconds();
  loaded = library == nullptr ? -1
                              : q7340MsgBufDnldGo(session.cmdLwf, payloadData(library),
                                                  static_cast<int32_t>(library->fileSize),
                                                  library->name, "romupdateInit", 0, 0);
  reportStep("load", UPDATE_LIBRARY, loaded, elapsedSeconds() - start);
  if (loaded != 0)
    return {false, sessionError("Error: failed initialize Q7340 app, check address\n")};

  // Revisions that could not be read are unknown, not 0: nothing is decided
  // from them.
  runStepIs("while reading the ROM segment revisions");
  start = elapsedSeconds();
  int32_t query = getRomRevs(session.cmdLwf, session.romSegRev, ROM_SEGMENT_COUNT);
  reportStep("revisions", "", query, elapsedSeconds() - start);
  if (query == 0) reportRevisions(session.romSegRev);
  if (query != 0) {
    consolePrintf(consoleErr, "Error: failed to read the ROM segment revisions of the Q7340 module\n");
    return {false, unloadUpdateLibrary(true)};
  }
  if (!options->quiet) {
    consolePrintf(consoleOut, "ROM segment revisions in Q7340 module ");
    consolePrintf(consoleOut, "%s::%d\n", options->vxiInterface, options->logicalAddress);
    printRevisionTable(consoleOut, session.romSegRev);
    consolePrintf(consoleOut, "\n");
  }
  if (options->revisionOnly) return {false, 0};

  selectSegments(options);
  if (!anyChosen() && !options->lanboot) {
    if (!options->quiet) {
      if (options->segment == -1)
        consolePrintf(consoleOut, "All ROM segments are up to date\n");
      else
        consolePrintf(consoleOut, "Specified ROM segment %d is up to date\n", options->segment);
    }
    return {false, unloadUpdateLibrary(false)};
  }
  applySelftestRule(options);
  if (!anyChosen() && !options->lanboot) return {false, unloadUpdateLibrary(false)};

  // Lanboot goes with an operating system that is chosen, as the download
  // will decide.
  reportChosen(session.progSeg, options->lanboot ||
                                    (session.progSeg[OS_SEGMENT] && lanbootGoesWithOs(options)));
  printSummary(options);
  if (!options->nonInteractive && session.selftestState != SELFTEST_SECOND_PASS) {
    if (!confirmProgramming(options)) {
      consolePrintf(consoleOut, "Q7340 update canceled.\n");
      return {false, unloadUpdateLibrary(false)};
    }
    consolePrintf(consoleOut, "\n");
  }
  if (session.selftestState == SELFTEST_SECOND_PASS) session.selftestState = SELFTEST_NORMAL;
  dumpImage(options);

  if (!download(options)) return {false, unloadUpdateLibrary(true)};
  int32_t status = 0;
  if (!programAndRemove(options, &status)) return {false, status};
  if (session.selftestState == SELFTEST_AFTER_REBOOT) return rebootForSelftest(options);
  return finishUpdate(options);
}

// Every report of the layers below comes here while the session runs: each
// is a poll of a wait, where a stop takes effect.
void observeProgress(const ProgressReport* report) {
  stopIfDue(report);
  progressViewShow(report);
}

int32_t runSession(UpdateOptions* options) {
  session = SessionState{};
  runStepIs("while connecting to the module");
  progressObserve(observeProgress);
  progressViewStart(options->quiet);
  progressViewSubject("waiting for the module");
  for (int32_t i = 0; i < ROM_SEGMENT_COUNT; ++i)
    session.updateSegRev[i] = romSegments[i].efile->revision;

  if (std::strncmp(options->vxiInterface, "IP", 2) == 0)
    return sessionError("Error: update over lan not supported\n");
  int32_t status = vxiOpen(options->vxiInterface, -1, &session.vximem_id);
  if (status != 0) return sessionError("Error: Unable to open A16.'\n'%s'\n", vxiStatusText(status));
  if (reportWanted()) reportModuleIdentity(options);
  if (vxiMap(session.vximem_id, VI_A16_SPACE, 0, A16_WINDOW_SIZE, &session.a16) != 0)
    return sessionError("Error: Unable to map A16\n");
  if (lwf_init(session.vximem_id, options->logicalAddress, LWF_CMD, nullptr, &session.cmdLwf) != 0)
    return sessionError("Error: failed to initialize host to Q7340 cmd channel LWF\n");

  int32_t resetDone = 0;
  if (startupReset(options, session.vximem_id, &session.vxistatus, &resetDone) != 0) return -1;
  if (resetDone) options->reboot = 0;  // a -R request counts as done

  for (;;) {
    PassOutcome outcome = runPass(options);
    if (!outcome.secondPass) return outcome.status;
  }
}

}  // namespace

int32_t runUpdateSession(UpdateOptions* options) {
  int32_t unansweredBefore = msgRequestsUnanswered;
  int32_t status = runSession(options);
  // The specified lines said what failed; the module's state is the
  // operator's to know as well.
  adviseOnModuleChannel(status != 0, msgRequestsUnanswered > unansweredBefore,
                        session.programmingUnanswered);
  return status;
}
