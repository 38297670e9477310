// Reading Q7SIM_* environment variables into a MainframeConfig through the
// settings table (settings.h). A value that is not sound is reported in one
// line on standard error and the default stays; an unset or empty variable
// keeps the default silently.
#include "sim/config_env.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/module/diagnostics.h"
#include "sim/module/replay.h"
#include "sim/module/state_file.h"
#include "sim/settings.h"

namespace sim {
namespace {

void report(const std::string& line) { reportLine(line); }

const char* valueOf(const char* variable) {
  const char* text = getenv(variable);
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// A state file that holds a flash wins over Q7SIM_MODULE. One that cannot be
// used leaves the module out of the mainframe: a module on its preset would
// hide the problem, and its first change would overwrite the file.
void openStateFile(MainframeConfig* config) {
  const char* path = valueOf("Q7SIM_STATE_FILE");
  if (path == nullptr) return;
  std::string error;
  std::unique_ptr<module::FlashStateFile> file =
      module::FlashStateFile::open(path, config->stateLockSeconds, &config->module.flash, &error);
  if (file == nullptr) {
    report(error + "; the simulated mainframe has no Q7340 module");
    config->q7340La = -1;
    return;
  }
  config->module.stateFile = std::move(file);
}

// A recorded module puts its reset request and, unless Q7SIM_Q7340_LA says
// otherwise, its logical address in place. A record that cannot be read
// leaves the module out, as an unusable state file does.
void openReplay(MainframeConfig* config, bool addressGiven) {
  const char* path = valueOf("Q7SIM_REPLAY");
  if (path == nullptr) return;
  std::string error;
  std::shared_ptr<module::ModuleReplay> replay = module::ModuleReplay::load(path, &error);
  if (replay == nullptr) {
    report(error + "; the simulated mainframe has no Q7340 module");
    config->q7340La = -1;
    return;
  }
  if (config->q7340La >= 0 && !addressGiven && replay->logicalAddress() >= 0)
    config->q7340La = replay->logicalAddress();
  config->module.resetRequestAtPowerUp = replay->resetRequestAtPowerUp();
  config->module.replay = std::move(replay);
}

}  // namespace

FILE* traceFromEnvironment() {
  const char* path = valueOf("Q7SIM_TRACE");
  return path != nullptr ? openTraceFile(path) : nullptr;
}

FILE* openTraceFile(const char* path) {
  FILE* trace = std::fopen(path, "a");
  if (trace == nullptr) {
    report(std::string("Q7SIM_TRACE=") + path + ": cannot be written: " + std::strerror(errno) +
           "; no calls are traced");
    return nullptr;
  }
  // A line at a time: a failed write shows at the call that made it, and a
  // run that dies keeps its trace up to its last call.
  std::setvbuf(trace, nullptr, _IOLBF, 0);
  return trace;
}

void reportTraceFailure(const char* path) {
  report(std::string("Q7SIM_TRACE=") + (path != nullptr ? path : "") +
         ": cannot be written: " + std::strerror(errno) + "; the trace ends here");
}

MainframeConfig configFromEnvironment() {
  MainframeConfig config;
  bool addressGiven = false;
  for (const SettingEntry& setting : settingsTable()) {
    const char* value = valueOf(setting.name);
    if (value == nullptr) continue;
    std::string why;
    if (applySetting(&config, setting.name, value, &why)) {
      addressGiven = addressGiven || strcmp(setting.name, "Q7SIM_Q7340_LA") == 0;
    } else {
      report(std::string(setting.name) + "=" + value + " ignored: " + why);
    }
  }
  openStateFile(&config);
  openReplay(&config, addressGiven);
  return config;
}

}  // namespace sim
