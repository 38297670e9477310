// The client's settings for the mainframe process (crate_settings.h).
#include "sim/crate_settings.h"

#include <algorithm>
#include <cstring>

#include "sim/crate_endpoint.h"

namespace sim {
namespace {

bool startsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// A variable as the mainframe should read it: path settings absolute.
std::string forMainframe(const char* variable) {
  // Only these two settings hold paths; every other variable is returned unchanged. An empty value
  // stays empty instead of being passed to absolutePath.
  for (const char* pathSetting : {"Q7SIM_STATE_FILE=", "Q7SIM_REPLAY="}) {
    if (startsWith(variable, pathSetting)) {
      const char* value = variable + strlen(pathSetting);
      return std::string(pathSetting) + (*value != '\0' ? absolutePath(value) : "");
    }
  }
  return variable;
}

}  // namespace

std::string settingsText(char** environment) {
  std::vector<std::string> lines;
  // A null environment gives no lines. A variable is kept only when it starts with Q7SIM_ and has
  // something after its first '='. Q7SIM_TRACE is left out, so two clients tracing to different
  // files still give equal text in the mainframe's hello check.
  for (char** variable = environment; variable != nullptr && *variable != nullptr; ++variable)
    if (startsWith(*variable, "Q7SIM_") && !startsWith(*variable, "Q7SIM_TRACE=") &&
        strchr(*variable, '=') != nullptr && strchr(*variable, '=')[1] != '\0')
      lines.push_back(forMainframe(*variable));
  // Sorting makes the text independent of the environment's order, so the same variables listed in
  // another order compare equal.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> mainframeEnvironment(char** environment) {
  std::vector<std::string> variables;
  // Unlike settingsText, every variable is kept here, including ones outside Q7SIM_ and empty
  // ones; only Q7SIM_TRACE is dropped.
  for (char** variable = environment; variable != nullptr && *variable != nullptr; ++variable)
    if (!startsWith(*variable, "Q7SIM_TRACE=")) variables.push_back(forMainframe(*variable));
  return variables;
}

}  // namespace sim
