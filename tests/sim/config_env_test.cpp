// Q7SIM_* variables of the shared-library form: values that are not sound are
// reported once and ignored; a state file that cannot be used leaves the
// module out of the mainframe, with one line that says why.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common/clock.h"
#include "sim/config_env.h"
#include "sim/mainframe.h"
#include "sim/module/state_file.h"
#include "sim/settings.h"

namespace {

namespace fs = std::filesystem;

// configFromEnvironment() with what it wrote to standard error.
sim::MainframeConfig configuredWith(std::string* err) {
  ::testing::internal::CaptureStderr();
  // The configuration is read from the process environment as it stands at this call, so each
  // caller sets its variables before calling and can unset them afterwards.
  sim::MainframeConfig config = sim::configFromEnvironment();
  *err = ::testing::internal::GetCapturedStderr();
  return config;
}

// Each case sets one variable, reads the configuration, and unsets the variable again so the next
// case sees only its own.
TEST(EnvironmentValues, ThoseNotSoundAreReportedOnceAndIgnored) {
  using Config = sim::MainframeConfig;
  const Config defaults;
  struct Case {
    const char* variable;
    const char* value;
    // Checks that the field this variable controls still holds its default after the value was
    // refused.
    std::function<bool(const Config&)> kept;  // the default is still there
    // The whole expected stderr is this text with the prefix and a single trailing newline, so a
    // second report or extra output fails the case.
    std::string line;                         // after "q7340 simulator: "
  } cases[] = {
      {"Q7SIM_PROGRAM_SECONDS", "nan",
       [&](const Config& c) { return c.module.programTime == defaults.module.programTime; },
       "Q7SIM_PROGRAM_SECONDS=nan ignored: not a number from 0 to 86400"},
      {"Q7SIM_BOOT_SECONDS", "inf",
       [&](const Config& c) { return c.module.bootTime == defaults.module.bootTime; },
       "Q7SIM_BOOT_SECONDS=inf ignored: not a number from 0 to 86400"},
      {"Q7SIM_BOOT_SECONDS", "1e400",
       [&](const Config& c) { return c.module.bootTime == defaults.module.bootTime; },
       "Q7SIM_BOOT_SECONDS=1e400 ignored: not a number from 0 to 86400"},
      {"Q7SIM_DRAIN_BYTES_PER_SECOND", "-5",
       [&](const Config& c) { return c.module.drainRate == defaults.module.drainRate; },
       "Q7SIM_DRAIN_BYTES_PER_SECOND=-5 ignored: not a number from 0 to 1e+12"},
      {"Q7SIM_COST_BLOCK16_US", "0.4us",
       [&](const Config& c) { return c.costs.block16 == defaults.costs.block16; },
       "Q7SIM_COST_BLOCK16_US=0.4us ignored: not a number from 0 to 1e+06"},
      {"Q7SIM_Q7340_LA", "1.5", [&](const Config& c) { return c.q7340La == defaults.q7340La; },
       "Q7SIM_Q7340_LA=1.5 ignored: not a whole number from 0 to 255"},
      {"Q7SIM_Q7340_LA", "1e2", [&](const Config& c) { return c.q7340La == defaults.q7340La; },
       "Q7SIM_Q7340_LA=1e2 ignored: not a whole number from 0 to 255"},
      {"Q7SIM_Q7340_LA", "64.0", [&](const Config& c) { return c.q7340La == defaults.q7340La; },
       "Q7SIM_Q7340_LA=64.0 ignored: not a whole number from 0 to 255"},
      {"Q7SIM_RESET_REQUEST", "2",
       [&](const Config& c) { return !c.module.resetRequestAtPowerUp; },
       "Q7SIM_RESET_REQUEST=2 ignored: not a whole number from 0 to 1"},
      {"Q7SIM_MODULE", "oldr",
       [&](const Config& c) { return c.module.flash.segment[0] == 0; },
       "Q7SIM_MODULE=oldr ignored: not older, uptodate or newer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    setenv(c.variable, c.value, 1);
    std::string err;
    Config config = configuredWith(&err);
    // The variable is unset before the checks so that it never carries over into the next case.
    unsetenv(c.variable);
    EXPECT_TRUE(c.kept(config));
    EXPECT_EQ(err, "q7340 simulator: " + c.line + "\n");
  }

  // Sound values together produce no output. "1e400" was refused above because it overflows to
  // infinity, and "1.5", "1e2" and "64.0" were refused as whole numbers, while "+64" with a
  // leading sign is accepted here; 0 is accepted as the lower bound of the drain rate.
  setenv("Q7SIM_BOOT_SECONDS", "0.2", 1);
  setenv("Q7SIM_DRAIN_BYTES_PER_SECOND", "0", 1);  // a stalled module
  setenv("Q7SIM_Q7340_LA", "+64", 1);
  std::string err;
  Config config = configuredWith(&err);
  unsetenv("Q7SIM_Q7340_LA");
  EXPECT_EQ(err, "");
  // The exact comparison holds because parsing "0.2" yields the same double as the literal 0.2.
  EXPECT_EQ(config.module.bootTime, 0.2);
  EXPECT_EQ(config.module.drainRate, 0);
  EXPECT_EQ(config.q7340La, 64);
}

// A trace that cannot be written says so once, where it cannot be opened and
// where a write fails, instead of leaving no trace or a cut one silently.
TEST(TraceVariable, ATraceThatCannotBeWrittenIsOneLine) {
  // mkdtemp needs the six trailing X characters and replaces them in place, which is why the
  // string's writable data() is passed.
  std::string pattern = (fs::temp_directory_path() / "q7340-trace-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path directory = pattern;
  // The first path's parent directory does not exist, and the second path is a directory, so
  // neither can be opened for writing.
  for (const fs::path& path : {directory / "missing" / "trace", directory}) {
    SCOPED_TRACE(path.string());
    setenv("Q7SIM_TRACE", path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sim::traceFromEnvironment(), nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 is a prefix test. Only the prefix and the suffix are checked because
    // the reason in between comes from the operating system.
    EXPECT_EQ(err.rfind("q7340 simulator: Q7SIM_TRACE=" + path.string() + ": cannot be written: ", 0),
              0u) << err;
    EXPECT_NE(err.find("; no calls are traced\n"), std::string::npos) << err;
    // Exactly one newline means a single report for each path.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }

  // A full disk: a device node like /dev/full, made in the temporary directory.
  const fs::path full = directory / "full";
  // Making a device node usually needs privileges; where mknod fails, the full-disk part is
  // skipped without failing the test.
  if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
    setenv("Q7SIM_TRACE", full.c_str(), 1);
    // Opening the node succeeds, so a trace exists, but writes to it fail; tracePath supplies the
    // name used in the report.
    sim::Mainframe mainframe{sim::MainframeConfig{}};
    mainframe.trace = sim::traceFromEnvironment();
    ASSERT_NE(mainframe.trace, nullptr);
    mainframe.tracePath = full.c_str();
    ViSession rm = 0;
    ::testing::internal::CaptureStderr();
    // Two traced calls produce only one report, and afterwards the mainframe has dropped its
    // trace.
    mainframe.viOpenDefaultRM(&rm);
    mainframe.viOpenDefaultRM(&rm);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "q7340 simulator: Q7SIM_TRACE=" + full.string() +
                       ": cannot be written: No space left on device; the trace ends here\n");
    EXPECT_EQ(mainframe.trace, nullptr);
  }
  unsetenv("Q7SIM_TRACE");
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing.
  fs::remove_all(directory, ignored);
}

// Each test gets its own temporary directory, with Q7SIM_STATE_FILE pointing at "module-state"
// inside it and the "older" preset selected.
class StateFileVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    clockUseVirtual();  // the lock wait passes at once
    std::string pattern = (fs::temp_directory_path() / "q7340-env-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    path = (directory / "module-state").string();
    setenv("Q7SIM_STATE_FILE", path.c_str(), 1);
    setenv("Q7SIM_MODULE", "older", 1);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
  fs::path directory;
  std::string path;
};

TEST_F(StateFileVariable, TheFileWinsOverThePresetAndStaysLockedForTheRun) {
  // The file holds up-to-date flash while the preset is "older", so an up-to-date first segment
  // shows that the file was used.
  ASSERT_TRUE(sim::module::saveFlash(path, sim::module::upToDateFlash()));
  std::string err;
  sim::MainframeConfig first = configuredWith(&err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(first.q7340La, 128);
  EXPECT_EQ(first.module.flash.segment[0], sim::module::upToDateFlash().segment[0]);
  // `first` keeps the state file and its lock alive until the test ends, so the second read below
  // finds the lock taken.
  ASSERT_NE(first.module.stateFile, nullptr);

  // A wait of one second passes at once under the virtual clock set up by the fixture.
  setenv("Q7SIM_STATE_LOCK_SECONDS", "1", 1);
  sim::MainframeConfig second = configuredWith(&err);
  // A logical address of -1 means the module is left out, and a mainframe built from such a
  // configuration has no device at 128.
  EXPECT_EQ(second.q7340La, -1);
  EXPECT_EQ(err, "q7340 simulator: state file " + path + ": in use by another run (" + path +
                     ".lock stayed locked for 1 s); the simulated mainframe has no Q7340 module\n");
  EXPECT_EQ(sim::Mainframe(second).device(128), nullptr);
}

TEST_F(StateFileVariable, ADanglingLinkLeavesTheModuleOutAndStaysALink) {
  // The link points into a directory that does not exist.
  fs::create_symlink(directory / "gone" / "module-state", path);
  std::string err;
  sim::MainframeConfig config = configuredWith(&err);
  EXPECT_EQ(config.q7340La, -1);
  EXPECT_EQ(err, "q7340 simulator: state file " + path + ": a symbolic link to nothing (" +
                     (directory / "gone" / "module-state").string() +
                     "); the simulated mainframe has no Q7340 module\n");
  // The configuration must not replace the link with a file or create its target.
  EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(StateFileVariable, AnUnusableFileLeavesTheModuleOutInsteadOfStartingFromThePreset) {
  // The file has only its first line, with no lanboot line.
  std::ofstream(path) << "segment0 110000\n";  // the rest of the lines lost
  std::string err;
  sim::MainframeConfig config = configuredWith(&err);
  EXPECT_EQ(config.q7340La, -1);
  // An unusable file does not leave a state file held in the configuration.
  EXPECT_EQ(config.module.stateFile, nullptr);
  EXPECT_EQ(err, "q7340 simulator: state file " + path +
                     ": no lanboot line; the simulated mainframe has no Q7340 module\n");
}

}  // namespace

// ---- The settings table ---------------------------------------------------------

TEST(SettingsTable, EverySettingIsInTheReadme) {
  // The test runner must set Q7_SOURCE_DIR; otherwise the test fails here.
  const char* source = std::getenv("Q7_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream file(fs::path(source) / "sim" / "README.md");
  std::stringstream readme;
  readme << file.rdbuf();
  // Each setting name must appear as a table cell written as "| NAME |".
  for (const sim::SettingEntry& setting : sim::settingsTable())
    EXPECT_NE(readme.str().find(std::string("| ") + setting.name + " |"), std::string::npos)
        << setting.name << " is not in sim/README.md's table";
}

// The faults and settings beyond the first sixteen reach the model, and a
// value that is not sound changes nothing.
TEST(SettingsTable, ValuesReachTheModelAndUnsoundOnesChangeNothing) {
  using Config = sim::MainframeConfig;
  // The rows show that one bad element refuses a whole list (tags stay empty), that hex tags
  // ignore case, that a command without a code fails with -1 while a positive code is refused, and
  // that a capacity of 32768 is refused, leaving 4096.
  struct Case {
    const char* name;
    const char* value;
    bool accepted;
    // Checks the configuration after the call, whether the value was accepted or not.
    std::function<bool(const Config&)> holds;
  } cases[] = {
      {"Q7SIM_SILENT_TAGS", "0x7B,0x2b", true,
       [](const Config& c) { return c.module.faults.silentTags == std::set<int32_t>{0x7B, 0x2B}; }},
      {"Q7SIM_SILENT_TAGS", "0x7B,x", false,
       [](const Config& c) { return c.module.faults.silentTags.empty(); }},
      {"Q7SIM_LATE_COMMANDS", "q7340FlashProgOs:2.5", true,
       [](const Config& c) { return c.module.faults.lateCommands.at("q7340FlashProgOs") == 2.5; }},
      {"Q7SIM_LATE_TAGS", "0x77", false,
       [](const Config& c) { return c.module.faults.lateTags.empty(); }},
      {"Q7SIM_FAIL_COMMAND", "a:-3,b", true,
       [](const Config& c) {
         return c.module.faults.failingCommands == std::map<std::string, int32_t>{{"a", -3}, {"b", -1}};
       }},
      {"Q7SIM_FAIL_COMMAND", "a:3", false,
       [](const Config& c) { return c.module.faults.failingCommands.empty(); }},
      {"Q7SIM_REPLY_SIZE", "huge", true,
       [](const Config& c) { return c.module.faults.replySize == sim::module::ReplySizeFault::Huge; }},
      {"Q7SIM_REPLY_SIZE", "big", false,
       [](const Config& c) { return c.module.faults.replySize == sim::module::ReplySizeFault::None; }},
      {"Q7SIM_OUTGOING_CAPACITY", "32768", false,
       [](const Config& c) { return c.module.outgoingCapacity == 4096; }},
      {"Q7SIM_STOP_SENDING_MID_FRAME", "1", true,
       [](const Config& c) { return c.module.faults.stopSendingMidFrame; }},
      {"Q7SIM_COMMAND_QUERY", "0", true, [](const Config& c) { return !c.commandQuerySupported; }},
      {"Q7SIM_VISA_FAULT", "viMoveOut16=0xBFFF0015#3+,viOpen@VXI0::128::INSTR=-1", true,
       [](const Config& c) {
         // In the accepted VISA fault, the first entry gets status 0xBFFF0015, nth 3, and `always`
         // from the trailing "+"; the second gets its resource from "@" and, with no "+", is not
         // `always`. A status of 0 or a trailing "?" is refused.
         return c.visaFaults.size() == 2 && c.visaFaults[0].function == "viMoveOut16" &&
                c.visaFaults[0].status == static_cast<ViStatus>(0xBFFF0015) &&
                c.visaFaults[0].nth == 3 && c.visaFaults[0].always &&
                c.visaFaults[1].resource == std::optional<std::string>("VXI0::128::INSTR") &&
                c.visaFaults[1].status == -1 && !c.visaFaults[1].always;
       }},
      {"Q7SIM_VISA_FAULT", "viMoveOut16=0#3", false, [](const Config& c) { return c.visaFaults.empty(); }},
      {"Q7SIM_VISA_FAULT", "viMoveOut16=-1#1?", false,
       [](const Config& c) { return c.visaFaults.empty(); }},
      {"Q7SIM_NO_SUCH_SETTING", "1", false, [](const Config&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    // Each case starts from a default Config, so a refused value must leave it entirely unchanged.
    Config config;
    std::string why;
    EXPECT_EQ(sim::applySetting(&config, c.name, c.value, &why), c.accepted) << why;
    // A reason is filled in exactly when a value is refused, including an unknown setting name.
    EXPECT_EQ(why.empty(), c.accepted);
    EXPECT_TRUE(c.holds(config));
  }
}

// A VISA fault from the table fires in the mainframe as one added in C++.
TEST(SettingsTable, AVisaFaultFiresOnItsCall) {
  sim::MainframeConfig config;
  std::string why;
  // With "#2" and no "+", only the second viOpen call fails; the first and third succeed.
  ASSERT_TRUE(sim::applySetting(&config, "Q7SIM_VISA_FAULT", "viOpen=0xBFFF0011#2", &why)) << why;
  sim::Mainframe mainframe(config);
  ViSession rm = 0, vi = 0;
  ASSERT_EQ(mainframe.viOpenDefaultRM(&rm), VI_SUCCESS);
  EXPECT_EQ(mainframe.viOpen(rm, "VXI0::128::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
  EXPECT_EQ(mainframe.viOpen(rm, "VXI0::128::INSTR", VI_NULL, 0, &vi), static_cast<ViStatus>(0xBFFF0011));
  EXPECT_EQ(mainframe.viOpen(rm, "VXI0::128::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
}
