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
