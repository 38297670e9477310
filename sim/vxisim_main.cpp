// q7340-vxisim: the simulated crate as a process of its own, and the
// operator's handle on it.
//
//   q7340-vxisim status      [--state-file=PATH] what the module is doing
//   q7340-vxisim power-cycle [--state-file=PATH] the module loses power and boots
//   q7340-vxisim stop        [--state-file=PATH] the mainframe ends (the flash is kept)
//   q7340-vxisim serve --socket=PATH --lock=PATH [--private] [Q7SIM_NAME=VALUE...]
//
// The state file is Q7SIM_STATE_FILE's unless --state-file names one. `serve`
// is what the simulator's VISA library starts; arguments NAME=VALUE set the
// mainframe's settings as the environment's variables do.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sim/crate_endpoint.h"
#include "sim/crate_server.h"
#include "sim/settings.h"

namespace {

const char* const USAGE =
    "Usage: q7340-vxisim status|power-cycle|stop [--state-file=PATH]\n"
    "       q7340-vxisim serve --socket=PATH --lock=PATH [--private] [Q7SIM_NAME=VALUE...]\n";

bool optionValue(const char* argument, const char* option, std::string* value) {
  size_t length = strlen(option);
  if (strncmp(argument, option, length) != 0) return false;
  *value = argument + length;
  return true;
}

// NAME=VALUE with a NAME of the settings table.
bool isSetting(const std::string& argument) {
  size_t equals = argument.find('=');
  if (equals == std::string::npos) return false;
  for (const sim::SettingEntry& setting : sim::settingsTable())
    if (argument.compare(0, equals, setting.name) == 0 && strlen(setting.name) == equals) return true;
  return false;
}

int serve(int argc, char** argv) {
  sim::ServeOptions options;
  for (int i = 2; i < argc; ++i) {
    std::string value;
    if (optionValue(argv[i], "--socket=", &options.socketPath) ||
        optionValue(argv[i], "--lock=", &options.lockPath)) {
      continue;
    } else if (strcmp(argv[i], "--private") == 0) {
      options.isPrivate = true;
    } else if (isSetting(argv[i])) {
      std::string setting = argv[i];
      size_t equals = setting.find('=');
      setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1);
    } else {
      fputs(USAGE, stderr);
      return 2;
    }
  }
  if (options.socketPath.empty() || options.lockPath.empty()) {
    fputs(USAGE, stderr);
    return 2;
  }
  return sim::serveCrate(options);
}

int operate(const std::string& command, const std::string& stateFile) {
  if (stateFile.empty()) {
    fputs("q7340-vxisim: no state file: set Q7SIM_STATE_FILE or give --state-file=PATH\n", stderr);
    return 2;
  }
  sim::CrateEndpoint endpoint;
  std::string error;
  if (!sim::crateEndpointFor(stateFile, &endpoint, &error)) {
    fprintf(stderr, "q7340-vxisim: %s\n", error.c_str());
    return 1;
  }
  int fd = sim::connectTo(endpoint);
  if (fd < 0) {
    printf("no mainframe serves %s\n", stateFile.c_str());
    return command == "stop" ? 0 : 1;
  }
  sim::CrateCall hello{"hello", {sim::CRATE_PROTOCOL_VERSION, sim::ROLE_OPERATOR}};
  sim::CrateCall request{command};
  std::vector<uint8_t> bytes;
  sim::MessageBuffer buffer;
  sim::CrateAnswer greeting, answer;
  if (!sim::sendMessage(fd, sim::encode(hello)) || !sim::receiveMessage(fd, &buffer, &bytes) ||
      !sim::decode(bytes, &greeting) || greeting.status != sim::HELLO_ACCEPTED ||
      !sim::sendMessage(fd, sim::encode(request)) || !sim::receiveMessage(fd, &buffer, &bytes) ||
      !sim::decode(bytes, &answer)) {
    fprintf(stderr, "q7340-vxisim: the mainframe serving %s did not answer (another build?)\n",
            stateFile.c_str());
    close(fd);
    return 1;
  }
  close(fd);
  fputs(greeting.diagnostics.c_str(), stderr);
  fputs(answer.diagnostics.c_str(), stderr);
  fputs(answer.text.c_str(), stdout);
  if (command == "stop") {
    // Gone when this returns, so that what follows starts a fresh one.
    for (int i = 0; i < 1000 && sim::endpointHeld(endpoint); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return answer.status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(USAGE, stderr);
    return 2;
  }
  std::string command = argv[1];
  if (command == "serve") return serve(argc, argv);
  if (command != "status" && command != "power-cycle" && command != "stop") {
    fputs(USAGE, stderr);
    return 2;
  }
  const char* fromEnvironment = getenv("Q7SIM_STATE_FILE");
  std::string stateFile = fromEnvironment != nullptr ? fromEnvironment : "";
  for (int i = 2; i < argc; ++i) {
    if (!optionValue(argv[i], "--state-file=", &stateFile)) {
      fputs(USAGE, stderr);
      return 2;
    }
  }
  return operate(command, sim::absolutePath(stateFile));
}
