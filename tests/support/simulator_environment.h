// The environment of a program run against the simulated crate: this
// process's own without any simulator setting it may carry, the simulator's
// libvisa.so first on the library path, and the run's settings.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/process_outcome.h"

inline std::vector<std::string> simulatorEnvironment(
    const std::string& simvisaDirectory, const std::map<std::string, std::string>& settings) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals == std::string::npos || startsWith(text, "Q7SIM_")) continue;
    variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  std::string libraryPath = variables["LD_LIBRARY_PATH"];
  variables["LD_LIBRARY_PATH"] = simvisaDirectory + (libraryPath.empty() ? "" : ":" + libraryPath);
  for (const auto& [name, value] : settings) variables[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}
