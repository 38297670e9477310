// q7340-vxisim COMMAND on the crate of one state file, as an operator runs it
// from another process: what it printed, standard error included. POSIX.
#pragma once

#include <cstdio>
#include <string>

inline std::string crateCommand(const std::string& simvisaDirectory, const std::string& command,
                                const std::string& stateFile) {
  std::string line = "'" + simvisaDirectory + "/q7340-vxisim' " + command + " --state-file='" +
                     stateFile + "' 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  std::string text;
  char buffer[512];
  while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  if (pipe != nullptr) pclose(pipe);
  return text;
}
