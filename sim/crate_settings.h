// The Q7SIM_* settings as the client hands them to the mainframe process:
// the text a mainframe compares to tell a client with other settings, and
// the environment a mainframe is started with. Paths in them (the state
// file, the replay record) are made absolute first, since the mainframe runs
// elsewhere.
#pragma once

#include <string>
#include <vector>

namespace sim {

// "NAME=VALUE" lines of every Q7SIM_* variable set to something, but the
// per-run Q7SIM_TRACE, sorted.
std::string settingsText(char** environment);

// The environment with its path settings made absolute.
std::vector<std::string> mainframeEnvironment(char** environment);

}  // namespace sim
