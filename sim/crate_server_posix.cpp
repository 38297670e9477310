// The mainframe process on POSIX systems: a Unix-domain socket, one
// single-threaded poll loop over it and its clients, and the lock (fcntl)
// that makes it the one mainframe of its endpoint. The simulator's own lines
// (sim/module/diagnostics.h) are kept for the answer of the call that
// caused them, so that they reach that program's standard error.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "sim/config_env.h"
#include "sim/crate_calls.h"
#include "sim/crate_endpoint.h"
#include "sim/crate_server.h"
#include "sim/crate_settings.h"
#include "sim/crate_shortcuts.h"
#include "sim/crate_status.h"
#include "sim/module/diagnostics.h"
#include "sim/module/q7340_module.h"
#include "sim/module/state_file.h"

extern char** environ;

namespace sim {
namespace {

constexpr double PRIVATE_FIRST_CLIENT_SECONDS = 30;  // a private mainframe nobody reached ends
constexpr int TICK_MS = 100;  // the model catches up at least this often

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Client {
  int fd = -1;
  MessageBuffer buffer;
  bool greeted = false;
  uint64_t role = ROLE_VISA;
  FILE* trace = nullptr;
  std::string tracePath;
  std::vector<ViSession> resourceManagers;
  bool shortcuts = false;  // it may answer CrateShortcuts itself
};

class Server {
 public:
  explicit Server(const ServeOptions& options)
      : pending_(), options_(options), config_((setReportSink(keepLine, this), configFromEnvironment())),
        la_(config_.q7340La), mainframe_(config_), settings_(settingsText(environ)) {
    mainframe_.logEnabled = false;
    if (auto* q7340 = module()) initialFlash_ = q7340->flash();
    // A setting refused or a file that could not be used: this mainframe
    // ends with its last client, so that the next run reads the settings and
    // files again and says what is wrong with them again.
    endWithLastClient_ = options.isPrivate || !pending_.empty();
  }

  ~Server() { setReportSink(nullptr, nullptr); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool listenOn() {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", options_.socketPath.c_str());
    unlink(options_.socketPath.c_str());  // a dead mainframe's
    return listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           listen(listener_, 16) == 0;
  }

  int run() {
    const double started = now();
    double idleSince = started;
    double lastCatchUp = started;
    bool everServed = false;
    while (!stopping_) {
      std::vector<pollfd> polled;
      if (listener_ >= 0) polled.push_back({listener_, POLLIN, 0});
      for (const Client& client : clients_) polled.push_back({client.fd, POLLIN, 0});
      // The model catches up on every access; between accesses, at least
      // once a tick, so that a programming function ends on time unwatched.
      if (poll(polled.data(), polled.size(), TICK_MS) == 0 || now() - lastCatchUp >= TICK_MS / 1e3) {
        catchUp();
        lastCatchUp = now();
      }
      size_t first = listener_ >= 0 ? 1 : 0;
      if (listener_ >= 0 && (polled[0].revents & POLLIN) != 0) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          clients_.emplace_back();
          clients_.back().fd = fd;
        }
      }
      for (size_t i = polled.size(); i-- > first;) {
        if (polled[i].revents == 0) continue;
        size_t index = i - first;
        if (!serveOne(clients_[index])) dropClient(index);
      }
      // Programs keep the mainframe; an operator's status does not.
      if (std::any_of(clients_.begin(), clients_.end(),
                      [](const Client& c) { return c.greeted && c.role == ROLE_VISA; })) {
        everServed = true;
        idleSince = now();
        continue;
      }
      if (!clients_.empty()) continue;
      if (listener_ < 0) break;  // replaced: its last client went
      if (endWithLastClient_ ? everServed || now() - started > PRIVATE_FIRST_CLIENT_SECONDS
                             : now() - idleSince >= config_.idleSeconds)
        break;
    }
    catchUp();
    stopListening();
    // Nobody else ever uses a private mainframe's lock file.
    if (options_.isPrivate) unlink(options_.lockPath.c_str());
    return 0;
  }

 private:
  module::Q7340Module* module() {
    return la_ >= 0 ? mainframe_.deviceAs<module::Q7340Module>(la_) : nullptr;
  }

  void catchUp() {
    if (auto* q7340 = module()) q7340->catchUp();
  }

  // Whether someone changed or removed the state file behind this mainframe
  // (`make demo-reset`, an operator starting over): the flash it holds is no
  // longer the file's. A file not made yet is the preset's.
  bool stateFileChanged() {
    const char* path = getenv("Q7SIM_STATE_FILE");
    auto* q7340 = module();
    if (path == nullptr || *path == '\0' || q7340 == nullptr) return false;
    module::FlashRevisions inFile;
    bool exists = access(path, F_OK) == 0;
    if (!exists) return !sameFlash(q7340->flash(), initialFlash_);
    return !module::loadFlash(path, &inFile) || !sameFlash(inFile, q7340->flash());
  }

  static bool sameFlash(const module::FlashRevisions& a, const module::FlashRevisions& b) {
    return std::equal(std::begin(a.segment), std::end(a.segment), std::begin(b.segment)) &&
           a.lanboot == b.lanboot && a.selftestRecorded == b.selftestRecorded;
  }

  // A line of the simulator's, for the next answer.
  static void keepLine(const std::string& line, void* server) {
    static_cast<Server*>(server)->pending_ += line;
  }

  void stopListening() {
    if (listener_ < 0) return;
    close(listener_);
    listener_ = -1;
    unlink(options_.socketPath.c_str());
  }

  bool reply(Client& client, CrateAnswer& answer) {
    answer.diagnostics = std::move(pending_);
    pending_.clear();
    return sendMessage(client.fd, encode(answer));
  }

  // Reads and answers one message; false when the client is to go.
  bool serveOne(Client& client) {
    std::vector<uint8_t> bytes;
    CrateCall call;
    if (!receiveMessage(client.fd, &client.buffer, &bytes) || !decode(bytes, &call)) return false;
    CrateAnswer answer;
    if (!client.greeted) return greet(client, call);
    if (client.role == ROLE_OPERATOR) return operate(client, call);
    mainframe_.trace = client.trace;
    mainframe_.tracePath = client.trace != nullptr ? client.tracePath.c_str() : nullptr;
    applyDeferredSets(call);
    applyCall(mainframe_, call, &answer);
    client.trace = mainframe_.trace;  // null once a write failed
    mainframe_.trace = nullptr;
    if (ViSession rm = openedResourceManager(call, answer)) client.resourceManagers.push_back(rm);
    if (client.shortcuts) answer.forecast = countsForecast(call);
    return reply(client, answer);
  }

  // The increments the client answered as set itself. They cannot fail
  // where it answers them; should one fail all the same, the program learns
  // it on its standard error.
  void applyDeferredSets(const CrateCall& call) {
    const std::vector<uint64_t>& sets = call.deferredSets;
    for (size_t i = 0; i + 2 < sets.size(); i += 3) {
      ViStatus status = mainframe_.viSetAttribute(sets[i], static_cast<ViAttr>(sets[i + 1]), sets[i + 2]);
      if (status != VI_SUCCESS)
        reportLine("viSetAttribute(" + std::to_string(sets[i]) + ", " + std::to_string(sets[i + 1]) +
                   ", " + std::to_string(sets[i + 2]) + "), answered VI_SUCCESS by the library, " +
                   "failed in the mainframe with " + std::to_string(status));
    }
  }

  // How the module's 16-bit counts go on, in the call's session's window,
  // when only the drain can change them: only with this one client connected
  // and no lock held, so that nobody else's access can come between.
  std::vector<uint64_t> countsForecast(const CrateCall& call) {
    auto* q7340 = module();
    if (call.args.empty() || clients_.size() != 1 || mainframe_.anyLockHeld() || q7340 == nullptr)
      return {};
    CountsForecast forecast;
    forecast.session = call.args[0];
    const uint64_t block = 0xC000 + 64 * static_cast<uint64_t>(la_);
    using module::Q7340Module;
    forecast.incomingAddress =
        mainframe_.windowAddressOf(static_cast<ViSession>(forecast.session), block + Q7340Module::REG_IN16_COUNT);
    forecast.outgoingAddress =
        mainframe_.windowAddressOf(static_cast<ViSession>(forecast.session), block + Q7340Module::REG_OUT16_COUNT);
    if (forecast.incomingAddress == 0 || forecast.outgoingAddress == 0) return {};
    std::optional<module::CountForecast> counts = q7340->countForecast();
    if (!counts) return {};
    forecast.counts = *counts;
    forecast.until = std::min(elapsedSeconds() + FORECAST_SECONDS, counts->changesAt);
    return encodeForecast(forecast);
  }

  bool greet(Client& client, const CrateCall& hello) {
    CrateAnswer answer;
    answer.values = {CRATE_PROTOCOL_VERSION};
    if (hello.function != "hello" || hello.args.size() < 2 || hello.args[0] != CRATE_PROTOCOL_VERSION) {
      // Another build's client: it starts a mainframe of its own once this
      // one, which stops taking clients, has ended.
      answer.status = HELLO_REFUSED;
      reply(client, answer);
      stopListening();
      return false;
    }
    client.role = hello.args[1];
    // A mainframe that ends with its last client serves no later program
    // alone, even one that came before it noticed the last one go.
    const bool servedAnother = endWithLastClient_ && visaClientsGreeted_ > 0;
    if (client.role == ROLE_VISA && (hello.text != settings_ || stateFileChanged() || servedAnother)) {
      if (clients_.size() == 1) {
        answer.status = HELLO_RESTART;
        reply(client, answer);
        stopListening();
        return false;
      }
      reportLine("the mainframe of this state file runs with other settings (or a state file "
                 "changed since) while another program uses it; they stay until it ends");
    }
    if (!hello.data.empty()) openTrace(client, std::string(hello.data.begin(), hello.data.end()));
    // A traced call or an injected fault must reach the mainframe.
    client.shortcuts = client.role == ROLE_VISA && client.trace == nullptr && hello.data.empty() &&
                       mainframe_.faults().empty();
    answer.values.push_back(client.shortcuts ? 1 : 0);
    client.greeted = true;
    if (client.role == ROLE_VISA) ++visaClientsGreeted_;
    answer.status = HELLO_ACCEPTED;
    return reply(client, answer);
  }

  void openTrace(Client& client, const std::string& path) {
    client.tracePath = path;
    client.trace = openTraceFile(path.c_str());
  }

  bool operate(Client& client, const CrateCall& call) {
    CrateAnswer answer;
    if (call.function == "status") {
      answer.text = "mainframe: process " + std::to_string(getpid()) + ", " +
                    std::to_string(clients_.size() - 1) + " other client" +
                    (clients_.size() == 2 ? "" : "s") + "\n" + crateStatus(mainframe_, la_);
    } else if (call.function == "power-cycle") {
      answer.text = powerCycleCrate(mainframe_, la_);
    } else if (call.function == "stop") {
      answer.text = "stopped\n";
      stopping_ = true;
    } else {
      answer.status = VI_ERROR_NSUP_OPER;
    }
    return reply(client, answer);
  }

  void dropClient(size_t index) {
    Client& client = clients_[index];
    // A real VISA closes what a process left open when it ends: its
    // sessions and their locks; the module keeps whatever state it is in.
    for (ViSession rm : client.resourceManagers) mainframe_.viClose(rm);
    if (client.trace != nullptr) fclose(client.trace);
    close(client.fd);
    clients_.erase(clients_.begin() + static_cast<long>(index));
  }

  // First, so that it exists when the configuration reports on its settings.
  std::string pending_;  // the simulator's lines not yet handed to a client
  ServeOptions options_;
  MainframeConfig config_;
  int la_;
  Mainframe mainframe_;
  std::string settings_;
  module::FlashRevisions initialFlash_;
  bool endWithLastClient_ = false;
  int visaClientsGreeted_ = 0;
  int listener_ = -1;
  std::vector<Client> clients_;
  bool stopping_ = false;
};

// Takes the endpoint's lock for the life of the process; false when another
// process holds it.
bool takeLock(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &whole) != 0) {
    close(fd);
    return false;
  }
  return true;  // kept open: the lock goes with the process
}

}  // namespace

int serveCrate(const ServeOptions& options) {
  if (!takeLock(options.lockPath)) return 0;
  Server server(options);
  if (!server.listenOn()) return 1;
  return server.run();
}

}  // namespace sim
