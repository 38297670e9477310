// The one table of the simulator's settings and faults. The environment
// (Q7SIM_* variables, sim/config_env.h), the mainframe process's command line
// (NAME=VALUE arguments) and tests (applySetting) all go through it, so a
// setting reaches the simulator the same way from each; sim/README.md lists
// every entry.
#pragma once

#include <string>
#include <vector>

#include "sim/mainframe.h"

namespace sim {

struct SettingEntry {
  const char* name;     // "Q7SIM_BOOT_SECONDS"
  const char* meaning;  // one line, for the README and `q7340-vxisim --help`
};

// Every setting, in the order they are applied.
const std::vector<SettingEntry>& settingsTable();

// Applies one setting's value to the configuration. False, with why (the
// text after "NAME=VALUE ignored: "), for a name not in the table or a value
// that is not sound; the configuration is then unchanged. The file settings
// (Q7SIM_STATE_FILE, Q7SIM_REPLAY, Q7SIM_TRACE) are opened by whoever makes
// the mainframe (configFromEnvironment), not here.
bool applySetting(MainframeConfig* config, const std::string& name, const std::string& value,
                  std::string* why);

}  // namespace sim
