// The program's entry: options, what they ask for, prompts, session, closing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "driver/command_line.h"
#include "driver/device_list.h"
#include "driver/dialogue.h"
#include "driver/long_options.h"
#include "driver/driver.h"
#include "driver/prompts.h"
#include "driver/progress_view.h"
#include "driver/revision_table.h"
#include "driver/run_report.h"
#include "driver/console_tap.h"
#include "driver/interruption.h"
#include "driver/keep_awake.h"
#include "driver/run_stop.h"
#include "driver/session.h"
#include "driver/trace_file.h"
#include "payload/payload.h"
#include "vxi/visa.h"

int32_t (*updateSessionEntry)(UpdateOptions* options) = runUpdateSession;

namespace {

// The library the operator named is tried before anything else, so that a
// wrong one is reported as such: 0, or -1 with its error line.
int32_t loadNamedLibrary(const char* visaLibrary) {
  if (visaLibrary != nullptr && visaLibrary[0] == '\0') {
    consolePrintf(consoleErr, "Error: --visa-library= names no library\n");
    return -1;
  }
  if (visaLibrary != nullptr && visaLoadHostLibrary() != VI_SUCCESS) {
    // The problem names the library as typed: its control bytes are shown escaped.
    char* shown = printableText(visaBindingProblem());
    consolePrintf(consoleErr, "Error: %s\n", shown != nullptr ? shown : "");
    std::free(shown);
    return -1;
  }
  return 0;
}

// Everything between parsing and the closing prompt; returns the exit status.
int32_t runWithOptions(UpdateOptions* options, const CommandLineFaults* faults,
                       const char* visaLibrary) {
  if (options->showVersion)
    consolePrintf(consoleOut, "q7340romupdate: version %s\n\n", PROGRAM_VERSION);
  if (options->usageShown) return 0;
  if (options->revisionOnly) options->quiet = 0;  // -r overrides -q
  if (options->quiet) options->nonInteractive = 1;
  if (options->segment == LANBOOT_SEGMENT) {
    options->lanboot = 1;
    options->segment = -1;
  }
  if (checkCommandLine(options, faults) != 0) return -1;
  // -v connects nothing, so it does not look at the address or the interface.
  if (!options->showVersion && checkConnectionSettings(options, faults) != 0) return -1;
  if (!options->quiet && !options->reboot) printUpdateRevisions(consoleOut);
  if (options->showVersion) return 0;
  if (!options->nonInteractive && askConnectionSettings(options) != 0) return -1;
  runStepIs("before the update began");
  if (loadNamedLibrary(visaLibrary) != 0) return -1;
  return updateSessionEntry(options);
}

// --list: no revision table, no prompt, no closing question.
int32_t runList(const UpdateOptions* options, const CommandLineFaults* faults,
                const char* visaLibrary) {
  if (checkCommandLine(options, faults) != 0) return -1;
  if (checkConnectionSettings(options, faults) != 0) return -1;
  if (loadNamedLibrary(visaLibrary) != 0) return -1;
  return listDevices(options);
}

// What the run does, for the report; the order is that of the checks below
// and in the session (-R before -r).
const char* runKind(const LongOptions* longOptions, const UpdateOptions* options) {
  if (longOptions->list) return "list";
  if (options->usageShown) return "usage";
  if (options->showVersion) return "version";
  if (options->reboot) return "reboot";
  if (options->revisionOnly) return "revisions";
  return "update";
}

// The run's line on lost standard output has been printed.
bool outputFailureSaid = false;

// Standard output that could not be written fails the run, with one line
// naming the stream and the system's reason; standard error that could not
// be written fails it silently, there being nowhere to say so. True when
// either failed since the last look.
bool outputFailed() {
  int outFailure = consoleTakeFailure(consoleOut);
  if (outFailure != 0 && !outputFailureSaid) {
    outputFailureSaid = true;
    consolePrintf(consoleErr, "Error: cannot write standard output: %s\n",
                  std::strerror(outFailure));
  }
  return outFailure != 0 || consoleTakeFailure(consoleErr) != 0;
}

// Room for every argument, however many there are, and a null after them.
// Kept for the life of the process and grown when a run has more arguments.
const char** argumentSlots(int32_t argc) {
  static const char** slots = nullptr;
  static size_t capacity = 0;
  size_t needed = static_cast<size_t>(argc > 0 ? argc : 0) + 1;
  if (needed > capacity) {
    void* grown = std::realloc(slots, needed * sizeof(const char*));
    if (grown == nullptr) return nullptr;
    slots = static_cast<const char**>(grown);
    capacity = needed;
  }
  return slots;
}

// The run with the long options taken and the other arguments in `rest`.
int32_t runCommandLine(int32_t argc, const char* const argv[], const LongOptions* longOptions,
                       int32_t restCount, const char* const rest[]) {
  if (refuseLongOptions(longOptions) != 0) return -1;
  if (longOptions->help || longOptions->version) {
    if (longOptions->help) {
      printUsage(consoleOut, programNameOf(argc > 0 ? argv[0] : nullptr));
      printLongOptions(consoleOut);
    } else {
      consolePrintf(consoleOut, "q7340romupdate: version %s\n", PROGRAM_VERSION);
    }
    return outputFailed() ? -1 : 0;
  }
  if (longOptions->visaLibrary != nullptr && visaUseLibrary(longOptions->visaLibrary) != 0) {
    consolePrintf(consoleErr, "Error: no memory for the command line\n");
    return -1;
  }
  // A report that could not be written is refused before anything is opened.
  if (longOptions->report != nullptr &&
      reportStart(longOptions->report, longOptions->visaTrace) != 0)
    return -1;

  UpdateOptions options;
  CommandLineFaults faults;
  parseCommandLine(restCount, rest, &options, &faults);
  if (longOptions->list) options.nonInteractive = 1;
  reportRun(runKind(longOptions, &options), &options);
  int32_t status = 0;
  if (longOptions->visaTrace != nullptr && traceFileOpen(longOptions->visaTrace) != 0) {
    status = -1;
    options.nonInteractive = 1;  // refused at the start: no closing prompt
  } else if (longOptions->list) {
    status = runList(&options, &faults, longOptions->visaLibrary);
  } else {
    status = runWithOptions(&options, &faults, longOptions->visaLibrary);
  }
  runStepIs(nullptr);  // the run is over; only the closing prompt is left
  keepAwakeEnd();
  // A trace that a full disk cut short is a failed run, not a silent loss.
  if (traceFileClose() != 0) status = -1;
  progressViewStop();
  if (outputFailed()) status = -1;
  if (reportFinish(status) != 0 && status == 0) status = -1;
  consoleTapStop();
  if (!options.nonInteractive) waitForExit();
  if (outputFailed()) status = -1;
  return status;
}

}  // namespace

int32_t q7340Main(int32_t argc, const char* const argv[]) {
  // A signal is acted on where the run polls; ignored ones stay ignored.
  stopSignalsInstall();
  runStepReset();
  outputFailureSaid = false;
  (void)consoleTakeFailure(consoleOut);
  (void)consoleTakeFailure(consoleErr);
  LongOptions longOptions;
  const char** rest = argumentSlots(argc);
  int32_t status = -1;
  if (rest == nullptr) {
    consolePrintf(consoleErr, "Error: no memory for the command line\n");
  } else {
    int32_t restCount = takeLongOptions(argc, argv, &longOptions, rest);
    status = runCommandLine(argc, argv, &longOptions, restCount, rest);
  }
  if (outputFailed()) status = -1;
  // A signal that came as the run ended still ends it as that signal would.
  stopIfSignalled(false);
  stopSignalsRestore();
  return status;
}
