// Signals during whole runs over the simulated module on the virtual clock:
// a signal ignored at the start stays ignored, a console whose reader has
// gone never stops programming, and a stop outside programming says where
// it stopped, writes the report and ends the process as the signal would.
// The signals are raised from the module, at a chosen point of the run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/console.h"
#include "driver/driver.h"
#include "driver/get_option.h"
#include "sim/module/q7340_module.h"
#include "tests/session/transcript.h"
#include "tests/support/console_run.h"
#include "tests/support/simulated_vxi.h"

using namespace transcript;
using sim::module::ModuleConfig;
using sim::module::Q7340Module;

namespace {

const std::vector<int32_t> ALL = {0, 1, 2, 3, 4};

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class Signals : public ::testing::Test {
 protected:
  Signals() {
    config.programTime = 2.0;
    config.bootTime = 5.0;
    config.flash = sim::module::olderModuleFlash();
  }
  ~Signals() override {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(signal, SIG_DFL);
  }

  // Raises `signal` once, at the `skip`+1-th bus access after the module
  // logged `event`.
  void raiseAfter(const std::string& event, int signal, int skip = 0) {
    auto seen = std::make_shared<int>(-1);
    onAccess = [event, signal, skip, seen](Q7340Module& module) {
      if (*seen < 0 && !module.log().empty() && module.log().back() == event) *seen = 0;
      if (*seen >= 0 && (*seen)++ == skip) raise(signal);
    };
  }

  void makeModule() {
    vxi = std::make_unique<SimulatedMainframe>(config);
    vxi->block->onAccess = onAccess;
  }

  ConsoleRun run(const std::vector<std::string>& arguments, const std::string& input) {
    makeModule();
    return runEntry("q7340romupdate", arguments, input);
  }

  // The whole run with the console on the given streams; its exit status.
  int32_t runOn(const std::vector<std::string>& arguments, FILE* in, FILE* out, FILE* err) {
    std::vector<const char*> argv{"q7340romupdate"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    consoleIn = in;
    consoleOut = out;
    consoleErr = err;
    optIndex = 0;
    int32_t status = q7340Main(static_cast<int32_t>(argv.size() - 1), argv.data());
    consoleIn = stdin;
    consoleOut = stdout;
    consoleErr = stderr;
    return status;
  }

  Q7340Module& module() { return *vxi->module; }

  ModuleConfig config;
  std::function<void(Q7340Module&)> onAccess;
  std::unique_ptr<SimulatedMainframe> vxi;
};

// ---- Signals ignored at the start --------------------------------------------

class IgnoredSignal : public Signals, public ::testing::WithParamInterface<int> {};

// A run under nohup (SIGHUP), or a script's background job (SIGINT, SIGQUIT),
// ignores what arrives during programming: the update completes as if
// nothing had come, and the signal stays ignored after the run.
TEST_P(IgnoredSignal, StaysIgnoredDuringProgramming) {
  int signal = GetParam();
  std::signal(signal, SIG_IGN);
  raiseAfter(programmed(1), signal);
  ConsoleRun result = run({"-n"}, "");

  EXPECT_EQ(result.out, updateTable() + moduleTable(OLDER_MODULE) + summary(ALL, false) +
                            downloading(ALL) + programming(ALL) + REBOOT_ADVICE + REBOOT_LATER);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(module().log(), LIBRARY_LOADS + storeAll() + programAll() + removeAll() + UNLOAD);
  struct sigaction after;
  sigaction(signal, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

// Also outside programming: an ignored signal stops nothing.
TEST_P(IgnoredSignal, StaysIgnoredDuringTheDownload) {
  int signal = GetParam();
  std::signal(signal, SIG_IGN);
  raiseAfter(stored(IMAGES[0]), signal);
  ConsoleRun result = run({"-n"}, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(module().log(), LIBRARY_LOADS + storeAll() + programAll() + removeAll() + UNLOAD);
}

INSTANTIATE_TEST_SUITE_P(Session, IgnoredSignal,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// ---- A console whose reader has gone -------------------------------------------

// "q7340romupdate -n 2>&1 | tee update.log" and Ctrl-C during programming:
// tee is gone, so every console write fails from then on. Programming still
// runs to its end, the images are removed and the library unloaded.
TEST_F(Signals, ConsoleReaderGoneDuringProgrammingStopsNothing) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FILE* console = fdopen(ends[1], "w");
  ASSERT_NE(console, nullptr);
  FILE* in = temporaryFileWith("");
  int reader = ends[0];
  auto seen = std::make_shared<bool>(false);
  onAccess = [reader, seen](Q7340Module& module) {
    if (*seen || module.log().empty() || module.log().back() != programmed(1)) return;
    *seen = true;
    close(reader);  // the pipe's reader dies with the Ctrl-C
    raise(SIGINT);
  };
  makeModule();
  // Large enough for everything before programming: nothing waits on the reader.
  ASSERT_GE(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), 1 << 16);

  int32_t status = runOn({"-n"}, in, console, console);

  EXPECT_EQ(status, -1);  // the interruption after programming
  EXPECT_EQ(module().log(), LIBRARY_LOADS + storeAll() + programAll() + removeAll() + UNLOAD);
  struct sigaction pipeAfter;
  sigaction(SIGPIPE, nullptr, &pipeAfter);
  EXPECT_EQ(pipeAfter.sa_handler, SIG_DFL);  // as it was before the run
  std::fclose(console);
  std::fclose(in);
}

// ---- A stop outside programming ------------------------------------------------

struct StopCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string event;  // the signal comes at the `skip`+1-th bus access after this event
  int skip;
  int signal;
  std::string outEnd;  // how standard output ends
  std::string err;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stop : public Signals, public ::testing::WithParamInterface<StopCase> {};

// The process ends as the signal would have ended it, after one "Error: "
// line that names the signal and the step, and the report is written.
TEST_P(Stop, SaysWhereItStoppedAndEndsAsTheSignal) {
  const StopCase& c = GetParam();
  std::string report = ::testing::TempDir() + "q7340-stop-report-" + c.name + ".json";
  std::remove(report.c_str());
  raiseAfter(c.event, c.signal, c.skip);
  makeModule();
  FILE* in = temporaryFileWith("");
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--report=" + report);

  EXPECT_EXIT(runOn(arguments, in, out, err), ::testing::KilledBySignal(c.signal), "");

  std::string outText = fileText(out, true);
  EXPECT_EQ(fileText(err, true), c.err);
  EXPECT_EQ(outText.substr(outText.size() - std::min(outText.size(), c.outEnd.size())), c.outEnd)
      << outText;
  std::string written = fileText(report);
  EXPECT_NE(written.find("\"status\":-1,\"errors\":[\"" +
                         c.err.substr(0, c.err.find('\n')) + "\"]}"),
            std::string::npos)
      << written;
  std::remove(report.c_str());
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
}

INSTANTIATE_TEST_SUITE_P(
    Session, Stop,
    ::testing::Values(
        StopCase{"LoadingTheMessageLibrary", {"-n"}, MSG_LIB_STARTED, 0, SIGHUP, updateTable(),
                 "Error: update stopped by SIGHUP while loading dldmsgLib.out\n"},
        StopCase{"LoadingTheUpdateLibrary", {"-n"}, UPDATE_LIB_STARTED, 0, SIGTERM, updateTable(),
                 "Error: update stopped by SIGTERM while loading romupdate.out\n"},
        // Thousands of bus accesses into the download of segment 1 (the
        // revision query takes a few dozen): the image is on its way.
        StopCase{"DownloadingASegment", {"-n", "-S", "1"}, UPDATE_LIB_STARTED, 20000, SIGINT,
                 summary({1}, false) + "Downloading ROM segment 1 \n",
                 "Error: update stopped by SIGINT while downloading ROM segment 1\n"},
        StopCase{"DownloadingLanboot", {"-n"}, stored(IMAGES[0]), 2000, SIGQUIT,
                 "Downloading ROM segment 0 \n",
                 "Error: update stopped by SIGQUIT while downloading the lanboot ROM segment\n"},
        // Programming is over: the module needs the reboot the run no longer asks for.
        StopCase{"RemovingAfterProgramming", {"-n", "-S", "1"}, removed(IMAGES[1]), 0, SIGTERM,
                 programming({1}) + REBOOT_ADVICE,
                 "Error: update stopped by SIGTERM while removing the ROM files after "
                 "programming\nTo reboot the Q7340 module, q7340romupdate -R\n"},
        StopCase{"Unloading", {"-n", "-S", "1"}, "unload romupdate.out", 0, SIGINT,
                 REBOOT_ADVICE + REBOOT_LATER,
                 "Error: update stopped by SIGINT while unloading romupdate.out\n"
                 "To reboot the Q7340 module, q7340romupdate -R\n"}),
    [](const auto& info) { return info.param.name; });

// ---- A stop in every wait -------------------------------------------------------

// Where the signal comes, what the module does meanwhile, and what must hold.
struct WaitCase {
  std::string name;
  std::vector<std::string> arguments;
  std::function<void(ModuleConfig&)> configure;
  std::string event;  // "" : the signal comes at `atSeconds` of virtual time
  double atSeconds;   // ... or at the 1001st bus access after `event`
  std::function<void(Q7340Module&)> afterEvent;  // a fault from `event` on
  bool secondSignal;  // a second SIGINT about 1000 bus accesses after the first
  double bound;       // the bus is not touched later than this after the first signal
  std::string err;
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

const std::string OUT_OF_STEP =
    "The module's channel is now out of step: the module takes whatever is sent to it next, a "
    "reboot request of -R included, as the rest of that request.\n"
    "To bring it back, power-cycle the VXI mainframe, then run q7340romupdate again.\n";

class StopInAWait : public Signals, public ::testing::WithParamInterface<WaitCase> {};

// Every wait answers a stop within a second, and a request frame is finished
// before the stop takes effect unless the module takes none of it for 10 s
// or a second signal comes. The bound is held in virtual time: a bus access
// later than it ends the child with status 99 instead of the signal. What the
// module logged after the signal goes to `probe`, which the child shares.
TEST_P(StopInAWait, EndsWithinItsBound) {
  const WaitCase& c = GetParam();
  if (c.configure) c.configure(config);
  FILE* probe = std::tmpfile();
  auto raisedAt = std::make_shared<double>(-1);
  auto seen = std::make_shared<int>(c.event.empty() ? 0 : -1);
  auto logged = std::make_shared<size_t>(0);
  onAccess = [c, raisedAt, seen, logged, probe](Q7340Module& module) {
    double now = elapsedSeconds();
    if (*raisedAt >= 0) {
      const auto& log = module.log();
      for (; *logged < log.size(); ++*logged) std::fprintf(probe, "%s\n", log[*logged].c_str());
      std::fflush(probe);
      if (now - *raisedAt > c.bound) {
        std::fprintf(probe, "still polling %.3f s after the signal\n", now - *raisedAt);
        std::fflush(probe);
        _exit(99);
      }
      if (c.secondSignal && (*seen)++ == 2000) raise(SIGINT);
      return;
    }
    if (*seen < 0 && !module.log().empty() && module.log().back() == c.event) {
      *seen = 0;
      if (c.afterEvent) c.afterEvent(module);
    }
    bool due = c.event.empty() ? now >= c.atSeconds : *seen >= 0 && (*seen)++ == 1000;
    if (!due) return;
    *raisedAt = now;
    *logged = module.log().size();
    raise(SIGINT);
  };
  makeModule();
  FILE* in = temporaryFileWith("");
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();

  EXPECT_EXIT(runOn(c.arguments, in, out, err), ::testing::KilledBySignal(SIGINT), "");

  std::string afterStop = fileText(probe, true);
  EXPECT_EQ(fileText(err, true), c.err) << afterStop;
  EXPECT_EQ(afterStop.find("still polling"), std::string::npos) << afterStop;
  std::fclose(probe);
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
}

INSTANTIATE_TEST_SUITE_P(
    Session, StopInAWait,
    ::testing::Values(
        // The module takes nothing: its FIFO fills with the first kilobyte of
        // the first request and stays full. The request cannot be finished.
        WaitCase{"FifoThatNeverDrains", {"-n"}, [](ModuleConfig& m) { m.drainRate = 0; }, "", 2.0,
                 nullptr, false, 10.0,
                 "Error: update stopped by SIGINT while loading dldmsgLib.out\n"
                 "The module took no byte of the request being sent for 10 s, so the request was "
                 "left unfinished.\n" + OUT_OF_STEP},
        // The reply to the revision query stops after half its words.
        WaitCase{"ReplyCutShort", {"-n"}, nullptr, UPDATE_LIB_STARTED, 0,
                 [](Q7340Module& m) { m.faults().stopSendingMidFrame = true; }, false, 1.0,
                 "Error: update stopped by SIGINT while reading the ROM segment revisions\n"},
        // A module that asked for a reset and never comes back from it.
        WaitCase{"ModuleNeverLeavesReset", {"-n"},
                 [](ModuleConfig& m) {
                   m.resetRequestAtPowerUp = true;
                   m.faults.rebootNeverCompletes = true;
                 },
                 "reset", 0, nullptr, false, 1.0,
                 "Error: update stopped by SIGINT while connecting to the module\n"},
        // The reset handshake's bit never sets: its 3-second half.
        WaitCase{"ResetHandshake", {"-n"},
                 [](ModuleConfig& m) {
                   m.resetRequestAtPowerUp = true;
                   m.faults.handshakeBitNeverSet = true;
                 },
                 "", 0.5, nullptr, false, 1.0,
                 "Error: update stopped by SIGINT while connecting to the module\n"},
        WaitCase{"RebootThatNeverCompletes", {"-R"},
                 [](ModuleConfig& m) { m.faults.rebootNeverCompletes = true; }, "reboot", 0,
                 nullptr, false, 1.0,
                 "Error: update stopped by SIGINT while rebooting the module\n"},
        // A stop while segment 1's image is on its way: the store is finished
        // (0.3 s at the module's drain) before the run stops.
        WaitCase{"DownloadIsFinishedFirst", {"-n", "-S", "1"}, nullptr, UPDATE_LIB_STARTED, 0,
                 nullptr, false, 2.0,
                 "Error: update stopped by SIGINT while downloading ROM segment 1\n"},
        // A second signal while it is being finished: the run gives up at once.
        WaitCase{"SecondSignalWhileFinishing", {"-n", "-S", "1"}, nullptr, UPDATE_LIB_STARTED, 0,
                 nullptr, true, 1.0,
                 "Error: update stopped by SIGINT while downloading ROM segment 1\n"
                 "A second SIGINT came before the request being sent was finished, so it was left "
                 "unfinished.\n" + OUT_OF_STEP}),
    [](const auto& info) { return info.param.name; });

// A signal held during programming still ends the update after it, with the
// images removed and the library unloaded, as before.
TEST_F(Signals, HeldDuringProgrammingEndsTheUpdateAfterIt) {
  raiseAfter(programmed(1), SIGINT);
  ConsoleRun result = run({"-n", "-S", "1"}, "");
  EXPECT_EQ(result.err,
            "SIGINT received: programming continues, and the update stops after it.\n"
            "Error: update interrupted by SIGINT after programming\n");
  EXPECT_EQ(result.status, -1);
  const Log segmentOne = {stored(IMAGES[1]), programmed(1), removed(IMAGES[1])};
  EXPECT_EQ(module().log(), LIBRARY_LOADS + segmentOne + UNLOAD);
}

}  // namespace
