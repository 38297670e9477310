// The simulator's libvisa.so as a client of the mainframe process over a
// Unix-domain socket. The first call connects, and starts the mainframe
// (q7340-vxisim, beside the library) when none serves the state file; the
// connection then carries every call of the process.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "sim/crate_endpoint.h"
#include "sim/crate_link.h"
#include "sim/crate_settings.h"
#include "sim/crate_shortcuts.h"
#include "vxi/visa.h"

extern char** environ;

namespace sim {
namespace {

// How long a client waits for a mainframe to start or to make way.
constexpr double START_SECONDS = 15.0;

void report(const std::string& line) { fprintf(stderr, "q7340 simulator: %s\n", line.c_str()); }

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string mainframeProgram() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&crateCall), &info) == 0 || info.dli_fname == nullptr)
    return "q7340-vxisim";
  std::string library = info.dli_fname;
  size_t slash = library.rfind('/');
  return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) +
         "/q7340-vxisim";
}

// Starts a mainframe for the endpoint, detached: its own session, its
// standard streams on /dev/null and no other descriptor of this process, so
// that it holds no pipe of whoever started the program. Everything it needs
// is made before fork; the children call only async-signal-safe functions.
void startMainframe(const CrateEndpoint& endpoint) {
  std::string program = mainframeProgram();
  std::vector<std::string> arguments = {"q7340-vxisim", "serve", "--socket=" + endpoint.socketPath,
                                        "--lock=" + endpoint.lockPath};
  if (!endpoint.shared) arguments.push_back("--private");
  std::vector<std::string> environment = mainframeEnvironment(environ);
  std::vector<char*> argv, envp;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  long highest = std::min(sysconf(_SC_OPEN_MAX), 65536L);

  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    // The program may hold or ignore signals (around programming, under
    // nohup): the mainframe starts with none held and the usual dispositions.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) signal(number, SIG_DFL);
    setsid();
    if (fork() != 0) _exit(0);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    for (long fd = 3; fd < highest; ++fd) close(static_cast<int>(fd));
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Says hello; HELLO_ACCEPTED, another answer, or -2 when none came.
// *shortcuts: whether the mainframe lets the client answer CrateShortcuts.
int32_t sayHello(int fd, bool* shortcuts) {
  CrateCall hello{"hello", {CRATE_PROTOCOL_VERSION, ROLE_VISA}, settingsText(environ),
                  {}};
  std::string trace = absolutePath(getenv("Q7SIM_TRACE") != nullptr ? getenv("Q7SIM_TRACE") : "");
  hello.data.assign(trace.begin(), trace.end());
  std::vector<uint8_t> bytes;
  MessageBuffer buffer;
  CrateAnswer answer;
  if (!sendMessage(fd, encode(hello)) || !receiveMessage(fd, &buffer, &bytes) ||
      !decode(bytes, &answer))
    return -2;
  if (answer.status == HELLO_ACCEPTED && !answer.diagnostics.empty())
    fputs(answer.diagnostics.c_str(), stderr);
  *shortcuts = answer.values.size() > 1 && answer.values[1] == 1;
  return answer.status;
}

// A connection to the mainframe that serves this process's state file,
// started or replaced as needed; -1 after a line that says why not.
int connectToMainframe(bool* shortcuts) {
  CrateEndpoint endpoint;
  std::string error;
  const char* stateFile = getenv("Q7SIM_STATE_FILE");
  if (!crateEndpointFor(absolutePath(stateFile != nullptr ? stateFile : ""), &endpoint, &error)) {
    report("no mainframe: " + error);
    return -1;
  }
  const double deadline = now() + START_SECONDS;
  double lastStart = -1;
  if (!endpoint.shared) {
    startMainframe(endpoint);
    lastStart = now();
  }
  for (;;) {
    int fd = connectTo(endpoint);
    if (fd >= 0) {
      int32_t answer = sayHello(fd, shortcuts);
      if (answer == HELLO_ACCEPTED) return fd;
      close(fd);
    }
    // No mainframe, a dead one's socket, or one that makes way: start one
    // once the lock is free (a mainframe that is starting or ending holds it).
    if (!endpointHeld(endpoint) && (lastStart < 0 || now() - lastStart > 1.0)) {
      startMainframe(endpoint);
      lastStart = now();
    }
    if (now() > deadline) {
      report("no mainframe answered at " + endpoint.socketPath + " within " +
             std::to_string(static_cast<int>(START_SECONDS)) + " s");
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Link {
  std::mutex mutex;
  int fd = -1;
  MessageBuffer buffer;
  bool failed = false;  // said once that no mainframe can be reached
  CrateShortcuts shortcuts;
};

Link& link() {
  static Link* made = new Link;  // lives as long as the process
  return *made;
}

}  // namespace

void crateCall(const CrateCall& call, CrateAnswer* answer) {
  Link& l = link();
  std::lock_guard<std::mutex> hold(l.mutex);
  answer->status = VI_ERROR_SYSTEM_ERROR;
  if (l.fd < 0) {
    if (l.failed) return;
    bool shortcuts = false;
    l.fd = connectToMainframe(&shortcuts);
    if (l.fd < 0) {
      l.failed = true;
      return;
    }
    l.shortcuts.allow(shortcuts);
  }
  if (l.shortcuts.answer(call, elapsedSeconds(), answer)) return;
  std::vector<uint64_t> deferred = l.shortcuts.takeDeferred();
  std::vector<uint8_t> bytes;
  bool sent;
  if (deferred.empty()) {
    sent = sendMessage(l.fd, encode(call));
  } else {
    CrateCall withDeferred = call;
    withDeferred.deferredSets = std::move(deferred);
    sent = sendMessage(l.fd, encode(withDeferred));
  }
  if (!sent || !receiveMessage(l.fd, &l.buffer, &bytes) || !decode(bytes, answer)) {
    report("the mainframe ended during " + call.function + (call.text.empty() ? "" : " " + call.text));
    close(l.fd);
    l.fd = -1;
    l.buffer = MessageBuffer{};
    l.shortcuts.allow(false);
    *answer = CrateAnswer{};
    answer->status = VI_ERROR_SYSTEM_ERROR;
    return;
  }
  l.shortcuts.learn(call, *answer);
  if (!answer->diagnostics.empty()) fputs(answer->diagnostics.c_str(), stderr);
}

}  // namespace sim
