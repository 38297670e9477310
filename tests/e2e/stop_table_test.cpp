// Stops and kills at every exchange, through the mainframe process in real
// time: each row stops a run at one moment (a request type, mid-frame or
// with its answer awaited, programming, the reboot wait) with one signal,
// then reruns the update and reboots with -R, and after every run checks
// what must always hold:
// - status 0 only when the chosen segment holds its carried revision;
// - no segment ever goes to an older revision (no run here has -f);
// - no programming after a failed store;
// - a stop ends the run within its bound: at once outside programming and
//   outside a frame, after the frame being written, after programming;
// - what the program says is true of the module as the mainframe shows it:
//   a half-received request is never left unsaid by a run that could speak,
//   the out-of-step advice comes only with one, "Reboot complete" only after
//   a reboot.
// A module left out of step (a host killed mid-frame) is power-cycled, as
// the advice says, and the update then succeeds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/session/transcript.h"
#include "tests/support/crate_command.h"
#include "tests/support/process_outcome.h"
#include "tests/support/simulator_environment.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The module every row starts from: segment 1 older than the one carried,
// segments 0 and 2 newer (never to be downgraded), 3 and 4 equal.
const std::string START_FLASH =
    "segment0 110001\nsegment1 2041200\nsegment2 2071510\nsegment3 3041016\nsegment4 10800\n"
    "lanboot 110000\nselftestRecorded 0\n";
const std::string FLASH_BEFORE =
    "flash: segment0 110001 segment1 2041200 segment2 2071510 segment3 3041016 segment4 10800 "
    "lanboot 110000";
const std::string FLASH_UPDATED =
    "flash: segment0 110001 segment1 2051614 segment2 2071510 segment3 3041016 segment4 10800 "
    "lanboot 110000";

enum class Kind {
  midFrame,     // a request frame partly in the module
  awaited,      // between frames: the request whole, its answer awaited
  programming,  // a programming function running: the stop is held
  rebootWait,   // the module booting after -R
};

struct Moment {
  const char* name;
  Kind kind;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> settings;  // on top of the row's defaults
  std::string outHolds;                         // standard output holds this first
  std::vector<std::string> statusHolds;         // then the mainframe's status shows these
  std::vector<std::string> steps;               // the stop line's step, one of these
};

const std::vector<Moment> MOMENTS = {
    {"LibraryDownloadMidFrame", Kind::midFrame, {"-n"},
     {{"Q7SIM_DRAIN_BYTES_PER_SECOND", "100000"}}, "", {"; a request with tag 0x68, "},
     {"while loading dldmsgLib.out", "while loading romupdate.out"}},
    {"LibraryDownloadAwaited", Kind::awaited, {"-n"}, {{"Q7SIM_LATE_TAGS", "0x68:1.5"}}, "",
     {"reply on the way", "16-bit channel: incoming FIFO 0 of"},
     {"while loading dldmsgLib.out", "while loading romupdate.out"}},
    {"FileStoreMidFrame", Kind::midFrame, {"-n"}, {{"Q7SIM_DRAIN_BYTES_PER_SECOND", "1000000"}},
     "Downloading ROM segment 1 \n", {"; a request with tag 0x7b, "},
     {"while downloading ROM segment 1"}},
    {"FileStoreAwaited", Kind::awaited, {"-n"}, {{"Q7SIM_LATE_TAGS", "0x7b:1.5"}},
     "Downloading ROM segment 1 \n", {"reply on the way", "stored files: vxiga.hex"},
     {"while downloading ROM segment 1"}},
    {"Programming", Kind::programming, {"-n"}, {{"Q7SIM_PROGRAM_SECONDS", "1.5"}},
     "Programing ROM segment 1\n", {", programming segment 1, "}, {}},
    {"FileRemoveAwaited", Kind::awaited, {"-n"}, {{"Q7SIM_LATE_TAGS", "0x79:1.5"}},
     "Programing ROM segment 1\n\n", {"reply on the way", "stored files: none"},
     {"while removing the ROM files after programming"}},
    {"RebootWait", Kind::rebootWait, {"-n", "-R"}, {{"Q7SIM_BOOT_SECONDS", "2"}},
     "Waiting up to 35 Sec for reboot to complete\n", {", booting, ready in "},
     {"while rebooting the module"}},
};

const std::map<int, std::string> SIGNALS = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGKILL, "SIGKILL"}};

struct Row {
  const Moment* moment;
  int signal;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.moment->name << " " << SIGNALS.at(row.signal);
}

std::vector<Row> rows() {
  std::vector<Row> table;
  for (const Moment& moment : MOMENTS)
    for (const auto& [signal, name] : SIGNALS) table.push_back({&moment, signal});
  return table;
}

bool holds(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

bool holdsAll(const std::string& text, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces)
    if (!holds(text, piece)) return false;
  return true;
}

class StopTable : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const char* programPath = std::getenv("Q7_PROGRAM");
    const char* simvisaPath = std::getenv("Q7_SIMVISA_DIR");
    program = programPath != nullptr ? programPath : Q7_E2E_PROGRAM;
    simvisa = simvisaPath != nullptr ? simvisaPath : Q7_E2E_SIMVISA_DIR;
    std::string pattern = (fs::temp_directory_path() / "q7340-stops-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    stateFile = directory / "module-state";
    std::ofstream(stateFile) << START_FLASH;
  }

  void TearDown() override {
    if (directory.empty()) return;
    crate("stop");
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }

  std::string crate(const std::string& command) {
    return crateCommand(simvisa, command, stateFile.string());
  }

  // The status once the module has taken what its incoming FIFO held: a
  // program that ended after writing a whole frame may leave its tail there.
  std::string settledStatus() {
    std::string status = crate("status");
    for (int i = 0; i < 200 && !holds(status, "16-bit channel: incoming FIFO 0 of"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      status = crate("status");
    }
    return status;
  }

  // Waits until the module neither boots, programs nor executes a command.
  void waitUntilIdle() {
    for (int i = 0; i < 1000; ++i) {
      if (holds(crate("status"), "module: Q7340 at logical address 128, up\n")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the module never came to rest: " << crate("status");
  }

  // The program's environment: the simulator first on the library path, the
  // row's module settings. The same for every run of a row, so that one
  // mainframe (and what it holds) serves them all.
  std::vector<std::string> environment() const {
    std::map<std::string, std::string> settings{{"Q7SIM_STATE_FILE", stateFile.string()},
                                                {"Q7SIM_PROGRAM_SECONDS", "0.05"},
                                                {"Q7SIM_BOOT_SECONDS", "0.2"},
                                                {"Q7SIM_DRAIN_BYTES_PER_SECOND", "2000000"}};
    for (const auto& [name, value] : GetParam().moment->settings) settings[name] = value;
    return simulatorEnvironment(simvisa, settings);
  }

  // Runs the program; `whileRunning` (when given) is called with its process
  // and the path of its standard output. Spawned directly, with the stop
  // signals at their defaults whatever this process holds or ignores.
  Outcome run(const std::vector<std::string>& arguments,
              const std::function<void(pid_t, const fs::path&)>& whileRunning = {}) {
    fs::path outPath = directory / "stdout", errPath = directory / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, signal);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> entries = environment();
    std::vector<char*> argv, envp;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Outcome outcome;
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) return outcome;
    if (whileRunning) whileRunning(child, outPath);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.termSignal = WTERMSIG(status);
    outcome.out = fileContents(outPath);
    outcome.err = fileContents(errPath);
    return outcome;
  }

  static bool running(pid_t child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Runs the program until the row's moment, sends the row's signal, and
  // measures from the signal to the end of the process (`seconds`, negative
  // when the moment never came and the run was killed).
  Outcome runToTheMomentAndSignal(double* seconds) {
    const Row& row = GetParam();
    *seconds = -1;
    Clock::time_point sent;
    Outcome outcome = run(row.moment->arguments, [&](pid_t child, const fs::path& out) {
      bool came = false;
      for (auto deadline = Clock::now() + std::chrono::seconds(60);
           !came && running(child) && Clock::now() < deadline;) {
        came = holds(fileContents(out), row.moment->outHolds) &&
               holdsAll(crate("status"), row.moment->statusHolds);
        if (!came) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      sent = Clock::now();
      if (!came || kill(child, row.signal) != 0) kill(child, SIGKILL);
      else *seconds = 0;
    });
    if (*seconds == 0) *seconds = std::chrono::duration<double>(Clock::now() - sent).count();
    return outcome;
  }

  // What must hold after every run of a row, whatever it was.
  void checkInvariants(const char* which, const std::vector<std::string>& arguments,
                       const Outcome& outcome, const std::string& flashBefore,
                       const std::string& status) {
    SCOPED_TRACE(std::string(which) + "\n--- out:\n" + outcome.out + "--- err:\n" + outcome.err +
                 "--- status:\n" + status);
    bool updated = holds(status, FLASH_UPDATED);
    EXPECT_TRUE(updated || holds(status, FLASH_BEFORE)) << "a segment went elsewhere";
    if (outcome.exitCode == 0 && outcome.termSignal == 0 && arguments.back() != "-R") {
      EXPECT_TRUE(updated) << "status 0 with segment 1 not at its carried revision";
    }
    if (holds(outcome.err, "Error: failed to download ROM file")) {
      EXPECT_FALSE(holds(outcome.out, "Programing ROM segment")) << "programming after a failed store";
      EXPECT_TRUE(holds(status, flashBefore)) << "the flash changed after a failed store";
    }
    bool halfReceived = holds(status, "a request with tag");
    if (holds(outcome.err, "out of step")) {
      EXPECT_TRUE(halfReceived) << "out of step said untruly";
    }
    if (halfReceived && outcome.termSignal != SIGKILL) {
      EXPECT_TRUE(holds(outcome.err, "out of step") || holds(outcome.err, "went unanswered"))
          << "a half-received request left unsaid";
    }
    if (holds(outcome.out, "Reboot complete\n")) {
      EXPECT_TRUE(holds(status, "loaded libraries: none\n")) << "a reboot claimed, none done";
    }
  }

  std::string program, simvisa;
  fs::path directory, stateFile;
};

TEST_P(StopTable, EndsInTimeAndTellsTheTruthThenRerunAndRebootSucceed) {
  const Row& row = GetParam();
  const Moment& moment = *row.moment;
  const std::string name = SIGNALS.at(row.signal);

  double seconds = -1;
  Outcome stopped = runToTheMomentAndSignal(&seconds);
  ASSERT_GE(seconds, 0) << "the moment never came\n" << stopped.out << stopped.err << crate("status");
  std::string status = settledStatus();
  checkInvariants("the stopped run", moment.arguments, stopped, FLASH_BEFORE, status);

  // How it ended, and how long it took from the signal.
  double bound = moment.kind == Kind::midFrame ? 12.0 : 2.0;
  if (row.signal == SIGKILL) {
    EXPECT_EQ(stopped.termSignal, SIGKILL);
    EXPECT_EQ(stopped.err, "");
  } else if (moment.kind == Kind::programming) {
    bound += 1.5;  // the programming function runs to its end
    EXPECT_EQ(stopped.exitCode, 255);
    EXPECT_EQ(stopped.err, name + " received: programming continues, and the update stops after it.\n"
                               "Error: update interrupted by " + name + " after programming\n");
    EXPECT_TRUE(holds(status, FLASH_UPDATED)) << status;
  } else {
    EXPECT_EQ(stopped.termSignal, row.signal) << stopped.err;
    bool named = false;
    for (const std::string& step : moment.steps) {
      std::string expected = "Error: update stopped by " + name + " " + step + "\n";
      if (step == "while removing the ROM files after programming")
        expected += transcript::REBOOT_LATER;
      named = named || stopped.err == expected;
    }
    EXPECT_TRUE(named) << stopped.err;
    // A stop never leaves a request half received.
    EXPECT_FALSE(holds(status, "a request with tag")) << status;
  }
  EXPECT_LT(seconds, bound) << "from " << name << " to the end of the process";
  RecordProperty("secondsFromSignalToEnd", std::to_string(seconds));

  // The rerun succeeds, or, only where the module held part of a request,
  // fails with the advice; the power cycle it advises brings the module back.
  // (Where the module's frame assembly happens to find its step again in
  // what the rerun sends, the rerun succeeds there too.)
  waitUntilIdle();
  bool outOfStep = holds(status, "a request with tag");
  std::string flashBefore = holds(status, FLASH_UPDATED) ? FLASH_UPDATED : FLASH_BEFORE;
  Outcome rerun = run({"-n"});
  status = settledStatus();
  checkInvariants("the rerun", {"-n"}, rerun, flashBefore, status);
  if (rerun.exitCode != 0) {
    EXPECT_TRUE(outOfStep) << rerun.out << rerun.err;
    EXPECT_EQ(rerun.exitCode, 255);
    EXPECT_TRUE(endsWith(rerun.err, transcript::UNANSWERED)) << rerun.err;
    EXPECT_EQ(crate("power-cycle"), "the module lost power and is booting\n");
    waitUntilIdle();
    rerun = run({"-n"});
    status = settledStatus();
    checkInvariants("the rerun after a power cycle", {"-n"}, rerun, FLASH_BEFORE, status);
  }
  EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
  EXPECT_TRUE(holds(status, FLASH_UPDATED)) << status;

  Outcome reboot = run({"-n", "-R"});
  waitUntilIdle();
  status = settledStatus();
  checkInvariants("the reboot", {"-n", "-R"}, reboot, FLASH_UPDATED, status);
  EXPECT_EQ(reboot.exitCode, 0) << reboot.out << reboot.err;
  EXPECT_TRUE(endsWith(reboot.out, "Reboot complete\n")) << reboot.out;
}

INSTANTIATE_TEST_SUITE_P(Moments, StopTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.moment->name) +
                                  SIGNALS.at(info.param.signal);
                         });

}  // namespace
