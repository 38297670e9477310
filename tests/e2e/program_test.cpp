// The built program run as a process of its own over the simulator's
// libvisa.so, in real time with short module timings: exit codes and the
// lines that tell what happened. The module keeps its flash in a state file
// between the runs of one case.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process_outcome.h"
#include "tests/session/transcript.h"
#include "tests/support/crate_command.h"
#include "tests/support/report_file.h"
#include "tests/support/simulator_environment.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string CLOSING = "\nPress Enter to exit.";
const std::string REBOOT_ADVICE = "Reboot the module for the ROM changes to be effective.\n";
const std::string REBOOT_LATER = "To reboot the Q7340 module, q7340romupdate -R\n";
const std::string REBOOT_DONE =
    "\nRebooting Q7340\nWaiting up to 35 Sec for reboot to complete\nReboot complete\n";
const std::string HEAD = "ROM Segment   Segment Desc    Revision\n";
const std::string CARRIED_ROWS =
    "0             OS              110000\n"
    "1             FPGA1           2051614\n"
    "2             FPGA2           2071509\n"
    "3             FPGA3           3041016\n"
    "4             selfTest        10800\n";
const std::string MODULE_TITLE = "ROM segment revisions in Q7340 module VXI0::128\n";
const std::string MODULE_UP_TO_DATE = MODULE_TITLE + HEAD + CARRIED_ROWS + "\n";

// A run on a terminal of its own (a pty), as an operator at a terminal sees
// it: what is typed goes through the terminal's line discipline (Ctrl-C is
// SIGINT), and everything the program writes arrives as the terminal got it.
struct TerminalRun {
  pid_t child = -1;
  int terminal = -1;
  std::string bytes;

  // Reads until `text` has come (true), or until `seconds` have passed or the
  // program has closed the terminal (false).
  bool readUntil(const std::string& text, double seconds = 60.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    size_t searched = 0;
    while (bytes.find(text, searched) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready = {terminal, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got <= 0) return false;  // EIO: the program has closed the terminal
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads to the end; the wait status.
  int finish() {
    readUntil(std::string(1, '\0') + "never", 180.0);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(terminal);
    return status;
  }
};

// What --list shows of the simulated crate: the slot-0 controller and the module.
const std::string kCrateList =
    "LA   Slot  Manufacturer  Model   Resource\n"
    "0    0     0x0FF6        0x00FD  VXI0::0::INSTR\n"
    "128  2     0x0E7A        0x0734  VXI0::128::INSTR\n";

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* programPath = std::getenv("Q7_PROGRAM");
    const char* simvisaPath = std::getenv("Q7_SIMVISA_DIR");
    program = programPath != nullptr ? programPath : Q7_E2E_PROGRAM;
    simvisa = simvisaPath != nullptr ? simvisaPath : Q7_E2E_SIMVISA_DIR;
    ASSERT_TRUE(fs::exists(program)) << program;
    ASSERT_TRUE(fs::exists(fs::path(simvisa) / "libvisa.so")) << simvisa;
    std::string pattern = (fs::temp_directory_path() / "q7340-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
  }

  void TearDown() override {
    std::error_code ignored;
    if (directory.empty()) return;
    stopCrate();
    fs::remove_all(directory, ignored);
  }

  // The simulated crate outlives the runs: the test ends the one it started.
  void stopCrate() {
    std::string stop = "'" + simvisa + "/q7340-vxisim' stop --state-file='" +
                       (directory / "module-state").string() + "' >/dev/null";
    EXPECT_EQ(std::system(stop.c_str()), 0);
  }

  // q7340-vxisim COMMAND on this test's crate: what it printed.
  std::string crate(const std::string& command) {
    return crateCommand(simvisa, command, (directory / "module-state").string());
  }

  // Runs the program until its standard output holds `text`, the crate's
  // status shows `statusShows` (when given) and `after` more has passed,
  // then sends it `signal`; `sent` says whether the moment came (the program
  // is killed otherwise).
  Outcome runUntilThenSignal(int signal, bool& sent, const std::vector<std::string>& arguments,
                             const std::string& text, const std::string& programSeconds,
                             const std::string& drainBytesPerSecond = "50000000",
                             std::chrono::milliseconds after = std::chrono::milliseconds(0),
                             const std::string& statusShows = "") {
    sent = false;
    return run(arguments, "", "older", programSeconds, [&](pid_t child, const fs::path& out) {
      bool came = waitForText(out, text);
      // A line is printed before its request goes: the status tells when it went.
      for (int i = 0; came && !statusShows.empty() && i < 2000; ++i) {
        if (crate("status").find(statusShows) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (i == 1999) came = false;
      }
      std::this_thread::sleep_for(after);
      sent = came && kill(child, signal) == 0;
      if (!sent) kill(child, SIGKILL);
    }, drainBytesPerSecond);
  }

  // The same with SIGKILL: a host that dies at that moment.
  bool runUntilThenKill(const std::vector<std::string>& arguments, const std::string& text,
                        const std::string& programSeconds,
                        const std::string& drainBytesPerSecond = "50000000",
                        std::chrono::milliseconds after = std::chrono::milliseconds(0),
                        const std::string& statusShows = "") {
    bool killed = false;
    runUntilThenSignal(SIGKILL, killed, arguments, text, programSeconds, drainBytesPerSecond,
                       after, statusShows);
    return killed;
  }

  // A freshly powered module of the preset the next run names.
  void freshModule() {
    stopCrate();
    fs::remove(directory / "module-state");
  }

  // The environment of a run: the simulator's libvisa.so first, the module
  // preset (older, uptodate, newer) for a fresh state file, short timings.
  std::vector<std::string> environment(const std::string& preset,
                                       const std::string& programSeconds = "0.05",
                                       const std::string& drainBytesPerSecond = "50000000") {
    return simulatorEnvironment(
        simvisa, {{"Q7SIM_MODULE", preset},
                  {"Q7SIM_STATE_FILE", (directory / "module-state").string()},
                  {"Q7SIM_PROGRAM_SECONDS", programSeconds},
                  {"Q7SIM_BOOT_SECONDS", "0.2"},
                  {"Q7SIM_DRAIN_BYTES_PER_SECOND", drainBytesPerSecond}});
  }

  // Starts `launcher` (when given) or the program with the arguments, its
  // standard streams set up by `actions`.
  pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& entries,
              posix_spawn_file_actions_t* actions) {
    std::vector<std::string> command = launcher;
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> entryCopies = entries;
    std::vector<char*> envp;
    for (std::string& entry : entryCopies) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    int spawned = posix_spawn(&child, argv[0], actions, nullptr, argv.data(), envp.data());
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    return spawned == 0 ? child : -1;
  }

  static void collect(pid_t child, Outcome* outcome) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) outcome->exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome->termSignal = WTERMSIG(status);
  }

  // Runs the program with the arguments, the input on standard input and the
  // module preset (older, uptodate, newer) for a fresh state file.
  // `whileRunning` (when given) is called with the child and the path of its
  // standard output while it runs.
  Outcome run(const std::vector<std::string>& arguments, const std::string& input,
              const std::string& preset, const std::string& programSeconds = "0.05",
              const std::function<void(pid_t, const fs::path&)>& whileRunning = {},
              const std::string& drainBytesPerSecond = "50000000") {
    fs::path inPath = directory / "stdin";
    fs::path outPath = directory / "stdout";
    fs::path errPath = directory / "stderr";
    std::ofstream(inPath, std::ios::binary) << input;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = spawn(arguments, environment(preset, programSeconds, drainBytesPerSecond),
                        &actions);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (child < 0) return outcome;
    if (whileRunning) whileRunning(child, outPath);
    collect(child, &outcome);
    outcome.out = fileContents(outPath);
    outcome.err = fileContents(errPath);
    return outcome;
  }

  // Waits until the file holds `text`, for up to a minute.
  static bool waitForText(const fs::path& path, const std::string& text) {
    for (int i = 0; i < 12000; ++i) {
      if (fileContents(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // What a run started by this fixture runs first (nohup, say).
  std::vector<std::string> launcher;

  // Starts the program on a terminal `columns` wide.
  TerminalRun startOnTerminal(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& entries, int columns = 80) {
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> entryCopies = entries;
    std::vector<char*> envp;
    for (std::string& entry : entryCopies) envp.push_back(entry.data());
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    TerminalRun run;
    run.child = forkpty(&run.terminal, nullptr, nullptr, &size);
    EXPECT_GE(run.child, 0);
    if (run.child == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return run;
  }
  // A run whose standard streams `arrange` sets up; standard input is empty.
  // Standard error goes to the outcome unless `arrange` sets it too.
  Outcome runArranged(const std::vector<std::string>& arguments,
                        const std::function<void(posix_spawn_file_actions_t*)>& arrange) {
    fs::path inPath = directory / "stdin";
    fs::path errPath = directory / "stderr";
    std::ofstream(inPath) << "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    arrange(&actions);
    Outcome outcome;
    pid_t child = spawn(arguments, environment("older"), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (child < 0) return outcome;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.termSignal = WTERMSIG(status);
    outcome.err = fileContents(errPath);
    return outcome;
  }

  std::string program;
  std::string simvisa;
  fs::path directory;
};

TEST_F(Program, InteractiveUpdateOfAnOlderModuleThenEverythingIsUpToDate) {
  Outcome update = run({}, "\n\ny\ny\n\n", "older");
  EXPECT_EQ(update.exitCode, 0);
  EXPECT_EQ(update.err, "");
  EXPECT_NE(update.out.find("Enter interface [VXI0]: VXI0\nEnter device address [128]: 128\n\n"),
            std::string::npos);
  EXPECT_NE(update.out.find(MODULE_TITLE + HEAD + "0             OS              100000\n"),
            std::string::npos);
  EXPECT_NE(update.out.find("Program new ROM segments now (y/n)[n]? \n"), std::string::npos);
  for (int segment = 0; segment < 5; ++segment) {
    EXPECT_EQ(occurrences(update.out, "Downloading ROM segment " + std::to_string(segment) + " \n"),
              1u);
    EXPECT_EQ(occurrences(update.out, "Programing ROM segment " + std::to_string(segment) + "\n"),
              1u);
  }
  EXPECT_TRUE(endsWith(update.out, REBOOT_ADVICE + "Reboot Q7340 module now (y/n)[y]? " +
                                       REBOOT_DONE + CLOSING))
      << update.out;

  Outcome again = run({}, "\n\n\n", "older");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(endsWith(again.out, MODULE_UP_TO_DATE + "All ROM segments are up to date\n" + CLOSING))
      << again.out;
}

TEST_F(Program, RevisionsOnly) {
  Outcome result = run({"-r", "-n"}, "", "older");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(endsWith(result.out, MODULE_TITLE + HEAD +
                                       "0             OS              100000\n"
                                       "1             FPGA1           2041200\n"
                                       "2             FPGA2           2061000\n"
                                       "3             FPGA3           3030500\n"
                                       "4             selfTest        10700\n\n"))
      << result.out;
}

TEST_F(Program, NonInteractiveUpdateLeavesTheRebootToTheOperator) {
  Outcome update = run({"-n"}, "", "older");
  EXPECT_EQ(update.exitCode, 0);
  EXPECT_EQ(update.err, "");
  EXPECT_EQ(update.out.find("(y/n)"), std::string::npos);
  EXPECT_TRUE(endsWith(update.out, "Programing ROM segment 4\n\n" + REBOOT_ADVICE + REBOOT_LATER))
      << update.out;

  Outcome revisions = run({"-r", "-n"}, "", "older");
  EXPECT_EQ(revisions.exitCode, 0);
  EXPECT_TRUE(endsWith(revisions.out, MODULE_UP_TO_DATE)) << revisions.out;
}

TEST_F(Program, QuietUpdatePrintsNothing) {
  Outcome update = run({"-q"}, "", "older");
  EXPECT_EQ(update.exitCode, 0);
  EXPECT_EQ(update.out, "");
  EXPECT_EQ(update.err, "");

  Outcome revisions = run({"-r", "-n"}, "", "older");
  EXPECT_TRUE(endsWith(revisions.out, MODULE_UP_TO_DATE)) << revisions.out;
}

TEST_F(Program, RebootOnRequest) {
  Outcome result = run({"-R", "-n"}, "", "uptodate");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Rebooting Q7340 VXI0::128\nWaiting up to 35 Sec for reboot to complete\n"
            "Reboot complete\n");
}

TEST_F(Program, ForcedUpdateOfTheNewerGenerationTakesTwoPasses) {
  Outcome result = run({"-f", "-n"}, "", "newer");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  std::string firstTable = MODULE_TITLE + HEAD + "0             OS              120500\n";
  size_t first = result.out.find(firstTable);
  size_t later = result.out.find("Selftest will be updated after the module reboots.\n\n");
  size_t reboot = result.out.find(REBOOT_DONE);
  size_t second = result.out.find(MODULE_UP_TO_DATE);
  size_t selfTest = result.out.find("Programing ROM segment 4\n");
  ASSERT_NE(first, std::string::npos) << result.out;
  ASSERT_NE(later, std::string::npos) << result.out;
  ASSERT_NE(reboot, std::string::npos) << result.out;
  ASSERT_NE(second, std::string::npos) << result.out;
  ASSERT_NE(selfTest, std::string::npos) << result.out;
  EXPECT_LT(first, later);
  EXPECT_LT(later, reboot);
  EXPECT_LT(reboot, second);
  EXPECT_LT(second, selfTest);
  EXPECT_EQ(occurrences(result.out, "Programing ROM segment 0\n"), 1u);
  EXPECT_EQ(occurrences(result.out, "Programing ROM segment 4\n"), 1u);
  EXPECT_TRUE(endsWith(result.out, REBOOT_ADVICE + REBOOT_LATER)) << result.out;
}

TEST_F(Program, FailureIsExitCode255) {
  Outcome result = run({"-n", "-I", "10.1.2.3"}, "", "older");
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.err, "Error: update over lan not supported\n");
}

// Ctrl-C while a segment programs: programming goes on to its end, the images
// are removed, and the run ends with the interruption as its error. Standard
// output is written line by line, so the line to wait for is in the file
// while the program runs.
TEST_F(Program, InterruptDuringProgrammingFinishesProgrammingFirst) {
  const std::string waitFor = "Programing ROM segment 1\n";
  bool sent = false;
  Outcome outcome = run({"-n", "-f", "-S", "1"}, "", "older", "1.0", [&](pid_t child, const fs::path& out) {
    for (int i = 0; i < 12000 && !sent; ++i) {
      if (fileContents(out).find(waitFor) != std::string::npos) {
        sent = kill(child, SIGINT) == 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(sent) << "the programming line never came";
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_TRUE(endsWith(outcome.out, waitFor + "\n")) << outcome.out;
  EXPECT_EQ(outcome.err,
            "SIGINT received: programming continues, and the update stops after it.\n"
            "Error: update interrupted by SIGINT after programming\n");
  // The next run finds the segment programmed.
  Outcome next = run({"-n", "-r"}, "", "older");
  EXPECT_TRUE(endsWith(next.out, "1             FPGA1           2051614\n"
                                 "2             FPGA2           2061000\n"
                                 "3             FPGA3           3030500\n"
                                 "4             selfTest        10700\n\n"))
      << next.out;
}

// What a terminal shows once the bytes are written: carriage returns, "erase
// to the end of the line" and line ends applied.
std::string screenText(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    std::string& line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (bytes.compare(i, 3, "\033[K") == 0) {
      line.resize(std::min(line.size(), column));
      i += 2;
    } else {
      if (column < line.size()) line[column] = c; else line += c;
      ++column;
    }
  }
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return text;
}

// On a terminal the run shows live progress on standard error, and erases it
// so that the screen ends up holding exactly the lines a log of the run holds.
TEST_F(Program, ProgressOnATerminalLeavesExactlyTheTranscript) {
  // One image and one programming function: enough to show both kinds of progress.
  const std::vector<std::string> arguments = {"-n", "-f", "-S", "1"};
  Outcome logged = run(arguments, "", "older", "0.3");
  ASSERT_EQ(logged.exitCode, 0);
  freshModule();

  setenv("Q7SIM_MODULE", "older", 1);
  setenv("Q7SIM_STATE_FILE", (directory / "module-state").c_str(), 1);
  setenv("Q7SIM_PROGRAM_SECONDS", "1.1", 1);  // long enough to show its seconds
  setenv("Q7SIM_BOOT_SECONDS", "0.2", 1);
  setenv("Q7SIM_DRAIN_BYTES_PER_SECOND", "5000000", 1);
  setenv("LD_LIBRARY_PATH", simvisa.c_str(), 1);
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(program.c_str(), program.c_str(), "-n", "-f", "-S", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_NE(bytes.find("vxiga.hex: "), std::string::npos);  // progress was drawn
  EXPECT_NE(bytes.find("programming: "), std::string::npos);
  std::string expected = logged.out;
  for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
    expected.insert(at, "\r");  // the terminal's line ends
  EXPECT_EQ(screenText(bytes), screenText(expected));
}

// Standard output and standard error on one pipe, as in "2>&1 | tee log":
// the lines come in the order they were written, the error line last.
TEST_F(Program, BothStreamsOnOnePipeKeepTheirOrder) {
  fs::path logPath = directory / "log";
  std::string command = "LD_LIBRARY_PATH=" + simvisa + " Q7SIM_STATE_FILE=" +
                        (directory / "module-state").string() + " " + program + " -n -L 64 > " +
                        logPath.string() + " 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 255);
  std::string log = fileContents(logPath);
  EXPECT_TRUE(startsWith(log, "ROM segment revisions in this update:\n")) << log;
  EXPECT_TRUE(endsWith(log, "\nError: failed initialize Q7340, check address\n")) << log;
}

// ---- Signals as the operator meant them -------------------------------------

// Under nohup SIGHUP is ignored from the start; one that comes while a
// segment programs changes nothing: status 0 and the usual transcript.
TEST_F(Program, UnderNohupAHangupDuringProgrammingChangesNothing) {
  const std::vector<std::string> arguments = {"-n", "-f", "-S", "1"};
  Outcome plain = run(arguments, "", "older", "1.0");
  ASSERT_EQ(plain.exitCode, 0);
  freshModule();

  launcher = {"/usr/bin/nohup"};
  bool sent = false;
  Outcome hungUp = run(arguments, "", "older", "1.0", [&](pid_t child, const fs::path& out) {
    if (waitForText(out, "Programing ROM segment 1\n")) sent = kill(child, SIGHUP) == 0;
  });
  ASSERT_TRUE(sent) << "the programming line never came";
  EXPECT_EQ(hungUp.termSignal, 0);
  EXPECT_EQ(hungUp.exitCode, 0);
  EXPECT_EQ(hungUp.err, "");
  EXPECT_EQ(hungUp.out, plain.out);
}

// "q7340romupdate -n 2>&1 | tee update.log" and Ctrl-C during programming:
// tee dies with it. The program still programs, removes and unloads (the
// report tells), and the next run finds the segment programmed.
TEST_F(Program, PipeReaderGoneDuringProgrammingStillProgramsRemovesAndUnloads) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fs::path inPath = directory / "stdin";
  std::ofstream(inPath) << "";
  fs::path reportPath = directory / "report.json";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  pid_t child = spawn({"-n", "-f", "-S", "1", "--report=" + reportPath.string()},
                      environment("older", "1.0"), &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  ASSERT_GT(child, 0);
  std::string log;
  char buffer[4096];
  ssize_t got = 0;
  while (log.find("Programing ROM segment 1\n") == std::string::npos &&
         (got = read(ends[0], buffer, sizeof buffer)) > 0)
    log.append(buffer, static_cast<size_t>(got));
  ASSERT_NE(log.find("Programing ROM segment 1\n"), std::string::npos) << log;
  close(ends[0]);  // tee is gone
  ASSERT_EQ(kill(child, SIGINT), 0);
  Outcome outcome;
  collect(child, &outcome);

  EXPECT_EQ(outcome.termSignal, 0);
  EXPECT_EQ(outcome.exitCode, 255);  // interrupted after programming
  nlohmann::json report = readAndKeepReport(reportPath, "interrupted");
  std::vector<std::string> lastSteps;
  for (const nlohmann::json& step : report["steps"])
    lastSteps.push_back(step["step"].get<std::string>() + " " + step["subject"].get<std::string>() +
                        " " + std::to_string(step["result"].get<int>()));
  ASSERT_GE(lastSteps.size(), 3u) << report;
  EXPECT_EQ(std::vector<std::string>(lastSteps.end() - 3, lastSteps.end()),
            (std::vector<std::string>{"program q7340FlashProgVxiga 0", "remove vxiga.hex 0",
                                      "unload unld 0"}));
  EXPECT_EQ(report["needsReboot"], true);
  Outcome next = run({"-n", "-r"}, "", "older");
  EXPECT_NE(next.out.find("1             FPGA1           2051614\n"), std::string::npos)
      << next.out;
}

// Ctrl-C during a download stops the run at once, says where, and the
// process ends as SIGINT ends it (a shell shows status 130).
TEST_F(Program, InterruptDuringADownloadSaysWhereItStopped) {
  bool sent = false;
  Outcome outcome = run(
      {"-n", "-f", "-S", "1"}, "", "older", "0.05",
      [&](pid_t child, const fs::path& out) {
        if (waitForText(out, "Downloading ROM segment 1 \n")) sent = kill(child, SIGINT) == 0;
      },
      "100000");  // the image takes seconds to drain
  ASSERT_TRUE(sent) << "the download line never came";
  EXPECT_EQ(outcome.termSignal, SIGINT);
  EXPECT_EQ(outcome.err, "Error: update stopped by SIGINT while downloading ROM segment 1\n");
  EXPECT_TRUE(endsWith(outcome.out, "Downloading ROM segment 1 \n")) << outcome.out;
}

// Ctrl-C at the reboot question after programming: the read is cut short,
// the line ends, and the operator is told that the module needs a reboot.
TEST_F(Program, InterruptAtTheRebootQuestionSaysHowToReboot) {
  TerminalRun terminal = startOnTerminal({"-S", "1"}, environment("older"));
  ASSERT_TRUE(terminal.readUntil("Enter interface [VXI0]: "));
  terminal.type("\n");
  ASSERT_TRUE(terminal.readUntil("Enter device address [128]: "));
  terminal.type("\n");
  ASSERT_TRUE(terminal.readUntil("Program new ROM segment 1 now (y/n)[n]? "));
  terminal.type("y\n");
  ASSERT_TRUE(terminal.readUntil("Reboot Q7340 module now (y/n)[y]? ")) << terminal.bytes;
  terminal.type("\x03");  // Ctrl-C
  int status = terminal.finish();
  ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status << "\n" << terminal.bytes;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_NE(terminal.bytes.find("Error: update stopped by SIGINT at the reboot question\r\n"
                                "To reboot the Q7340 module, q7340romupdate -R\r\n"),
            std::string::npos)
      << terminal.bytes;
  EXPECT_EQ(terminal.bytes.find("Rebooting Q7340"), std::string::npos);
}

// ---- Type-ahead ----------------------------------------------------------------

// Enter pressed during the download (to see whether the program is alive)
// does not answer the reboot question, whose empty answer is yes: the
// question waits for an answer typed after it.
TEST_F(Program, EnterTypedDuringTheDownloadDoesNotAnswerTheRebootQuestion) {
  TerminalRun terminal = startOnTerminal({"-S", "1"}, environment("older", "1.0", "2000000"));
  ASSERT_TRUE(terminal.readUntil("Enter interface [VXI0]: "));
  terminal.type("\n");
  ASSERT_TRUE(terminal.readUntil("Enter device address [128]: "));
  terminal.type("\n");
  ASSERT_TRUE(terminal.readUntil("Program new ROM segment 1 now (y/n)[n]? "));
  terminal.type("y\n");
  ASSERT_TRUE(terminal.readUntil("Downloading ROM segment 1 "));
  terminal.type("\n");
  ASSERT_TRUE(terminal.readUntil("Reboot Q7340 module now (y/n)[y]? ")) << terminal.bytes;
  EXPECT_FALSE(terminal.readUntil("Rebooting Q7340", 1.5)) << "the type-ahead answered";
  terminal.type("n\n");
  ASSERT_TRUE(terminal.readUntil("Press Enter to exit.")) << terminal.bytes;
  terminal.type("\n");
  int status = terminal.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_NE(terminal.bytes.find("To reboot the Q7340 module, q7340romupdate -R\r\n"),
            std::string::npos)
      << terminal.bytes;
  EXPECT_EQ(terminal.bytes.find("Rebooting Q7340"), std::string::npos) << terminal.bytes;
}

// ---- Progress on a narrow terminal ---------------------------------------------

// Each progress text fits in the terminal's width (one column to spare), so
// that it never wraps and can always be erased; --report leaves it on.
TEST_F(Program, ProgressFitsANarrowTerminalAlsoWithAReport) {
  const std::vector<std::string> arguments = {"-n", "-f", "-S", "1",
                                              "--report=" + (directory / "r.json").string()};
  Outcome logged = run(arguments, "", "older", "0.3");
  ASSERT_EQ(logged.exitCode, 0);
  freshModule();

  TerminalRun terminal = startOnTerminal(arguments, environment("older", "1.1", "2000000"), 40);
  int status = terminal.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const std::string& bytes = terminal.bytes;
  size_t drawn = 0;
  for (size_t at = bytes.find("\r\033[K"); at != std::string::npos;
       at = bytes.find("\r\033[K", at + 1)) {
    size_t start = at + 4;
    size_t end = bytes.find_first_of("\r\n\033", start);
    std::string text = bytes.substr(start, end == std::string::npos ? end : end - start);
    if (!startsWith(text, "  ")) continue;  // a regular line after an erase
    EXPECT_LE(text.size(), 39u) << text;
    ++drawn;
  }
  EXPECT_GT(drawn, 0u) << "no progress was drawn";
  EXPECT_NE(bytes.find("  vxiga.hex: "), std::string::npos) << bytes;
  std::string expected = logged.out;
  for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
    expected.insert(at, "\r");
  EXPECT_EQ(screenText(bytes), screenText(expected));
}

// ---- Reports and the inventory, as a fleet tool reads them -----------------

using nlohmann::json;

const json OLDER_REVISIONS = {100000, 2041200, 2061000, 3030500, 10700};
const json CARRIED = {110000, 2051614, 2071509, 3041016, 10800};
// The simulated module at 128 and its slot-0 controller, as VISA reports them.
const json MODULE_IDENTITY = {{"interface", "VXI0"}, {"logicalAddress", 128}, {"slot", 2},
                              {"manufacturerId", 0x0E7A}, {"modelCode", 0x0734}};

std::string hostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// What every report holds whatever the run.
void expectFrame(const json& report, const std::string& run, int status) {
  EXPECT_EQ(report["format"], 2);
  EXPECT_EQ(report["program"], "q7340romupdate");
  EXPECT_EQ(report["version"], "1.0.1.0");
  EXPECT_EQ(report["run"], run);
  EXPECT_EQ(report["host"], hostName());
  std::string started = report["started"].get<std::string>();
  std::string ended = report["ended"].get<std::string>();
  EXPECT_EQ(started.size(), 20u) << started;
  EXPECT_EQ(started.back(), 'Z') << started;
  EXPECT_LE(started, ended);  // ISO 8601 in UTC sorts as time does
  EXPECT_EQ(report["carried"], CARRIED);
  EXPECT_EQ(report["carriedLanboot"], 110000);
  EXPECT_EQ(report["status"], status);
}

// The whole cycle of a fleet: a forced update without questions, the reboot,
// and the check of the revisions, each with its report.
TEST_F(Program, ReportsOfAForcedUpdateTheRebootAndTheCheck) {
  fs::path path = directory / "update.json";
  Outcome update = run({"-f", "-n", "--report=" + path.string()}, "", "older");
  EXPECT_EQ(update.exitCode, 0);
  json report = readAndKeepReport(path, "forced-update");
  expectFrame(report, "update", 0);
  EXPECT_EQ(report["interface"], "VXI0");
  EXPECT_EQ(report["logicalAddress"], 128);
  EXPECT_EQ(report["module"], MODULE_IDENTITY);
  EXPECT_EQ(report["moduleBefore"], OLDER_REVISIONS);
  EXPECT_EQ(report["moduleAfter"], nullptr);  // one pass: the revisions were read once
  EXPECT_EQ(report["chosen"], json({0, 1, 2, 3, 4}));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(report["segments"][i], json({{"segment", i}, {"before", OLDER_REVISIONS[i]},
                                           {"carried", CARRIED[i]}, {"chosen", true},
                                           {"programmed", true}}));
  // Lanboot went with the operating system.
  EXPECT_EQ(report["lanboot"], true);
  EXPECT_EQ(report["lanbootProgrammed"], true);
  EXPECT_EQ(report["needsReboot"], true);  // -n: the reboot is left to the operator
  EXPECT_EQ(report["devices"], nullptr);
  EXPECT_EQ(report["errors"], json::array());
  std::vector<std::string> programmed;
  for (const json& step : report["steps"]) {
    EXPECT_EQ(step["result"], 0) << step;
    EXPECT_GE(step["seconds"].get<double>(), 0.0) << step;
    if (step["step"] == "program") programmed.push_back(step["subject"]);
  }
  EXPECT_EQ(programmed, (std::vector<std::string>{"q7340FlashProgRomboot", "q7340FlashProgLanboot",
                                                  "q7340FlashProgVxiga", "q7340FlashProgBbbga",
                                                  "q7340FlashProgFibga", "q7340FlashProgSelftest"}));

  Outcome reboot = run({"-R", "-n", "--report=" + path.string()}, "", "older");
  EXPECT_EQ(reboot.exitCode, 0);
  report = readAndKeepReport(path, "reboot");
  expectFrame(report, "reboot", 0);
  EXPECT_EQ(report["module"], MODULE_IDENTITY);
  EXPECT_EQ(report["moduleBefore"], nullptr);
  EXPECT_EQ(report["steps"].size(), 1u);
  EXPECT_EQ(report["steps"][0]["step"], "reboot");
  EXPECT_EQ(report["steps"][0]["subject"], "requested");
  EXPECT_EQ(report["steps"][0]["result"], 0);
  EXPECT_EQ(report["needsReboot"], false);

  Outcome check = run({"-r", "-n", "--report=" + path.string()}, "", "older");
  EXPECT_EQ(check.exitCode, 0);
  report = readAndKeepReport(path, "revisions");
  expectFrame(report, "revisions", 0);
  EXPECT_EQ(report["moduleBefore"], CARRIED);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(report["segments"][i]["before"], report["segments"][i]["carried"]);
    EXPECT_EQ(report["segments"][i]["chosen"], false);
  }
  EXPECT_EQ(report["chosen"], json::array());
  EXPECT_EQ(report["needsReboot"], false);
  EXPECT_EQ(report["errors"], json::array());
}

// A run refused before it reaches the module still writes its report: its
// status, its error message whole, and no module state.
TEST_F(Program, RefusedRunsStillWriteTheirReport) {
  fs::path fifo = directory / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::vector<std::string> arguments;
    std::string error;  // the start of standard error
  };
  const std::vector<Case> cases = {
      {{"-n", "-S", "7"}, "Error: invalid specified rom segment, -S, must be 0 thru 4\n"},
      {{"-n", "-L", "300"}, "Error: invalid logical address 300, must be 0 thru 255\n"},
      {{"-n", "--visa-library=" + (directory / "none" / "libvisa.so").string()},
       "Error: no usable VISA library: "},
      {{"-n", "-V", "VXI9"}, "Error: Unable to open A16.'\n'"},
      // What is echoed of the library's name cannot drive the terminal.
      {{"-n", "--visa-library=" + (directory / "none" / "a\x1b[2J.so").string()},
       "Error: no usable VISA library: " + (directory / "none" / "a\\x1b[2J.so").string()},
      // A FIFO that nobody reads would hold the run before it began.
      {{"-n", "--visa-trace=" + fifo.string()},
       "Error: cannot write the VISA trace " + fifo.string() + ": no reader\n"},
  };
  fs::path path = directory / "refused.json";
  for (const Case& refused : cases) {
    std::vector<std::string> arguments = refused.arguments;
    arguments.push_back("--report=" + path.string());
    Outcome outcome = run(arguments, "", "older");
    SCOPED_TRACE(arguments[1] + " " + (arguments.size() > 3 ? arguments[2] : ""));
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_TRUE(startsWith(outcome.err, refused.error)) << outcome.err;
    json report = readAndKeepReport(path, "refused-" + std::to_string(&refused - &cases[0]));
    expectFrame(report, "update", -1);
    EXPECT_EQ(report["module"], nullptr);
    EXPECT_EQ(report["moduleBefore"], nullptr);
    EXPECT_EQ(report["steps"], json::array());
    EXPECT_EQ(report["needsReboot"], false);
    // Each message whole, its continuation lines included.
    ASSERT_TRUE(endsWith(outcome.err, "\n"));
    EXPECT_EQ(report["errors"], json({outcome.err.substr(0, outcome.err.size() - 1)}));
    fs::remove(path);
  }
}

TEST_F(Program, ListShowsTheDevicesOfTheCrate) {
  fs::path path = directory / "list.json";
  fs::path trace = directory / "list.trace";
  Outcome list = run({"--list", "--report=" + path.string(), "--visa-trace=" + trace.string()},
                     "", "older");
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.err, "");
  // No revision table, no prompt, no closing question.
  EXPECT_EQ(list.out, kCrateList);
  json report = readAndKeepReport(path, "list");
  expectFrame(report, "list", 0);
  EXPECT_EQ(report["devices"],
            json::parse(R"([{"logicalAddress":0,"slot":0,"manufacturerId":4086,"modelCode":253,
                             "resource":"VXI0::0::INSTR"},
                            {"logicalAddress":128,"slot":2,"manufacturerId":3706,"modelCode":1844,
                             "resource":"VXI0::128::INSTR"}])"));
  EXPECT_EQ(report["module"], nullptr);
  EXPECT_EQ(report["steps"], json::array());
  // Searched and asked for attributes only: no device's register was touched.
  std::ifstream lines(trace);
  std::set<std::string> functions;
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("\"fn\":\"");
    if (at != std::string::npos) functions.insert(line.substr(at + 6, line.find('"', at + 6) - at - 6));
  }
  EXPECT_EQ(functions, (std::set<std::string>{"viOpenDefaultRM", "viFindRsrc", "viFindNext",
                                              "viOpen", "viGetAttribute", "viClose"}));

  // An interface that VISA does not know is an error, in VISA's words; one
  // that would be a search pattern never reaches the search.
  const std::string unknown =
      "Insufficient location information or the requested device or resource is not present "
      "in the system.";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"VXI9", unknown}, {"VXI1", unknown}, {"?*", "not an interface name"},
      {"VXI[0-9]", "not an interface name"}, {"VXI0::0", "not an interface name"},
      {"VXI 0", "not an interface name"},
  };
  for (const auto& [name, why] : refused) {
    Outcome outcome = run({"--list", "-V", name}, "", "older");
    EXPECT_EQ(outcome.exitCode, 255) << name;
    EXPECT_EQ(outcome.out, "") << name;
    EXPECT_EQ(outcome.err, "Error: cannot list the VXI devices of " + name + ": " + why + "\n");
  }
}

// --report= at something that is not a regular file is refused before
// anything is opened (not even the trace), and the node stays as it was.
TEST_F(Program, AReportAtANodeIsRefusedAndTheNodeStays) {
  fs::path nodes = directory / "nodes";
  fs::create_directory(nodes);
  ASSERT_EQ(mkfifo((nodes / "fifo").c_str(), 0644), 0);
  fs::create_directory(nodes / "directory");
  std::ofstream(nodes / "regular") << "old";
  fs::create_symlink("fifo", nodes / "link-to-fifo");
  fs::create_symlink("missing", nodes / "dangling");
  bool device = mknod((nodes / "full").c_str(), S_IFCHR | 0644, makedev(1, 7)) == 0;
  struct Case {
    std::string name;
    std::string why;
  };
  std::vector<Case> cases = {
      {"fifo", "a FIFO, not a regular file"},
      {"directory", "a directory, not a regular file"},
      {"link-to-fifo", "a FIFO, not a regular file"},
      {"dangling", "a symbolic link to nothing"},
      {"no-such-directory/report.json", "No such file or directory"},
      {"regular/report.json", "Not a directory"},
  };
  if (device) cases.push_back({"full", "a device node, not a regular file"});
  auto snapshot = [&] {
    std::map<std::string, std::string> kinds;
    for (const auto& entry : fs::directory_iterator(nodes)) {
      struct stat status;
      lstat(entry.path().c_str(), &status);
      kinds[entry.path().filename()] = std::to_string(status.st_mode) + "/" +
                                       std::to_string(status.st_rdev) + "/" +
                                       std::to_string(status.st_size);
    }
    return kinds;
  };
  auto before = snapshot();
  for (const Case& refused : cases) {
    std::string target = (nodes / refused.name).string();
    Outcome outcome = run({"-n", "--report=" + target, "--visa-trace=" + (nodes / "trace").string()},
                          "", "older");
    EXPECT_EQ(outcome.exitCode, 255) << refused.name;
    EXPECT_EQ(outcome.err, "Error: cannot write the report " + target + ": " + refused.why + "\n");
    EXPECT_EQ(outcome.out, "");  // nothing ran
    EXPECT_EQ(snapshot(), before) << refused.name;  // no node replaced, no trace, no leftover
  }
  Outcome empty = run({"-n", "--report="}, "", "older");
  EXPECT_EQ(empty.exitCode, 255);
  EXPECT_EQ(empty.err, "Error: cannot write the report : no file named\n");
  if (!device) GTEST_SKIP() << "no device node could be made here (mknod needs root)";
}

// A symbolic link to a regular file: the target is replaced, the link stays.
TEST_F(Program, AReportThroughASymbolicLinkReplacesItsTarget) {
  fs::create_directory(directory / "reports");
  std::ofstream(directory / "reports" / "module.json") << "old";
  fs::create_symlink(directory / "reports" / "module.json", directory / "link.json");
  Outcome outcome = run({"-r", "-n", "--report=" + (directory / "link.json").string()}, "", "older");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(directory / "link.json"));
  json report = readAndKeepReport(directory / "reports" / "module.json", "through-link");
  EXPECT_EQ(report["run"], "revisions");
  // Nothing but the report in either directory: no temporary file left.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory / "reports"), fs::directory_iterator()), 1);
}

// A trace that the disk cannot take is a failed run with its error line,
// never a silently cut trace; the report says so too.
TEST_F(Program, ATraceToAFullDeviceFailsTheRun) {
  fs::path full = directory / "full";
  if (mknod(full.c_str(), S_IFCHR | 0644, makedev(1, 7)) != 0)
    GTEST_SKIP() << "no device node could be made here (mknod needs root)";
  fs::path path = directory / "report.json";
  Outcome outcome = run({"-r", "-n", "--visa-trace=" + full.string(), "--report=" + path.string()},
                        "", "older");
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.err,
            "Error: cannot write the VISA trace " + full.string() + ": No space left on device\n");
  struct stat status;
  ASSERT_EQ(lstat(full.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  json report = readAndKeepReport(path, "trace-failed");
  EXPECT_EQ(report["status"], -1);
  EXPECT_EQ(report["errors"], json({outcome.err.substr(0, outcome.err.size() - 1)}));
  fs::remove(full);
}

// A trace aimed at a disk is refused before anything is opened. The node made
// here has block major 60, reserved for local use, which no driver of this
// machine serves: had the check gone, opening it would still write nothing.
TEST_F(Program, ATraceAtABlockDeviceIsRefused) {
  std::ifstream devices("/proc/devices");
  std::string line;
  bool blockSection = false;
  while (std::getline(devices, line)) {
    if (line == "Block devices:") blockSection = true;
    if (blockSection && line.find(" 60 ") == 0)
      GTEST_SKIP() << "block major 60 is in use here: " << line;
  }
  fs::path disk = directory / "disk";
  if (mknod(disk.c_str(), S_IFBLK | 0644, makedev(60, 0)) != 0)
    GTEST_SKIP() << "no device node could be made here (mknod needs root)";
  Outcome outcome = run({"-r", "-n", "--visa-trace=" + disk.string()}, "", "older");
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.out, "");  // nothing ran
  EXPECT_EQ(outcome.err, "Error: cannot write the VISA trace " + disk.string() +
                             ": a block device, which the trace would overwrite\n");
  struct stat status;
  ASSERT_EQ(lstat(disk.c_str(), &status), 0);
  EXPECT_TRUE(S_ISBLK(status.st_mode));
  fs::remove(disk);
}

// A report or trace at the program's own standard output, which the shell
// appends to a log: the log keeps its earlier lines and gets the run's
// transcript and the report or trace after it. Report and trace naming one
// file are refused before anything is opened.
TEST_F(Program, AReportOrTraceAtStandardOutputIsAppendedToTheLog) {
  fs::path log = directory / "update.log";
  auto appendToLog = [&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_addopen(actions, 1, log.c_str(), O_WRONLY | O_APPEND, 0);
  };
  for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    std::ofstream(log) << "keep\n";
    Outcome outcome = runArranged({"-n", "-r", std::string("--report=") + name}, appendToLog);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    std::string text = fileContents(log);
    ASSERT_TRUE(startsWith(text, "keep\n")) << text;
    size_t at = text.find("{\"format\":");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(MODULE_TITLE), std::string::npos);
    EXPECT_LT(text.find(MODULE_TITLE), at);
    EXPECT_EQ(json::parse(text.substr(at))["run"], "revisions");
  }

  std::ofstream(log) << "keep\n";
  Outcome traced = runArranged({"-n", "-r", "--visa-trace=/dev/stdout"}, appendToLog);
  EXPECT_EQ(traced.exitCode, 0) << traced.err;
  std::string text = fileContents(log);
  EXPECT_TRUE(startsWith(text, "keep\n")) << text;
  EXPECT_NE(text.find("\n{\"trace\":\"q7340romupdate VISA calls\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n{\"t\":"), std::string::npos) << text;
  EXPECT_NE(text.find(MODULE_TITLE), std::string::npos);

  // The same file by two names, and one standard stream twice.
  fs::path trace = directory / "run.trace";
  std::ofstream(trace) << "an earlier trace\n";
  fs::create_symlink(trace, directory / "link.trace");
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {trace.string(), trace.string()},
      {trace.string(), (directory / "link.trace").string()},
      {"/dev/stdout", log.string()},
      {"/dev/stderr", "/dev/stderr"},
  };
  for (const auto& [report, visaTrace] : pairs) {
    SCOPED_TRACE(report + " " + visaTrace);
    std::ofstream(log) << "keep\n";
    Outcome refused =
        runArranged({"-n", "-r", "--report=" + report, "--visa-trace=" + visaTrace},
                    appendToLog);
    EXPECT_EQ(refused.exitCode, 255);
    EXPECT_EQ(refused.err,
              "Error: cannot write the report " + report + ": the file of the VISA trace\n");
    EXPECT_EQ(fileContents(log), "keep\n");  // nothing ran
    EXPECT_EQ(fileContents(trace), "an earlier trace\n");
  }
}

// With standard output or error closed, no file the program or the VISA
// library opens takes its place: the trace stays a trace, the simulator's
// state file stays its own, and the run succeeds.
TEST_F(Program, ClosedStandardStreamsReceiveNothingOfTheRun) {
  fs::path trace = directory / "t1";
  for (int closed : {1, 2}) {
    SCOPED_TRACE(closed);
    fs::remove(directory / "module-state");
    Outcome outcome = runArranged({"-f", "-n", "-S", "4", "--visa-trace=" + trace.string()},
                                  [&](posix_spawn_file_actions_t* actions) {
                                    posix_spawn_file_actions_addopen(
                                        actions, 1, (directory / "stdout").c_str(),
                                        O_WRONLY | O_CREAT | O_TRUNC, 0600);
                                    posix_spawn_file_actions_addclose(actions, closed);
                                  });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    std::ifstream lines(trace);
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
      ASSERT_TRUE(startsWith(line, "{\"")) << "line " << count + 1 << ": " << line;
    EXPECT_GT(count, 10u);
    // The module was programmed, and its state file still reads.
    Outcome next = run({"-n", "-r"}, "", "older");
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.out.find("4             selfTest        10800\n"), std::string::npos) << next.out;
  }
}

// Standard output on a full file system: the run goes on (programming is
// never stopped for it), then fails with one line naming the stream and the
// system's reason. The file system is a small tmpfs that the test mounts.
TEST_F(Program, LostStandardOutputFailsTheRunButNotTheProgramming) {
  fs::path full = directory / "full";
  fs::create_directory(full);
  if (mount("q7340-full", full.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "no tmpfs could be mounted here (mount needs root)";
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{full};
  {
    std::ofstream filler(full / "filler");
    std::string block(1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  const std::string lost = "Error: cannot write standard output: No space left on device\n";
  auto toFull = [&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_addopen(actions, 1, (full / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  };
  fs::path report = directory / "report.json";
  const std::vector<std::vector<std::string>> runs = {
      {"-n", "-r"}, {"--list"}, {"-n", "-f", "-S", "2", "--report=" + report.string()}};
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments[0] + " " + (arguments.size() > 1 ? arguments[1] : ""));
    Outcome outcome = runArranged(arguments, toFull);
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.err, lost);
  }
  // A trace that fills the file system ends after its last whole line.
  fs::remove(full / "filler");
  fs::remove(full / "out.txt");
  fs::path trace = full / "trace";
  Outcome traced = run({"-n", "-r", "--visa-trace=" + trace.string()}, "", "older");
  EXPECT_EQ(traced.exitCode, 255);
  EXPECT_EQ(traced.err, "Error: cannot write the VISA trace " + trace.string() +
                            ": No space left on device\n");
  std::string lines = fileContents(trace);
  EXPECT_GT(lines.size(), 1000u);
  EXPECT_TRUE(endsWith(lines, "}\n")) << lines.substr(lines.size() > 80 ? lines.size() - 80 : 0);

  json written = readAndKeepReport(report, "stdout-lost");
  EXPECT_EQ(written["status"], -1);
  EXPECT_EQ(written["errors"], json({lost.substr(0, lost.size() - 1)}));
  EXPECT_EQ(written["segments"][2]["programmed"], true);
  Outcome next = run({"-n", "-r"}, "", "older");
  EXPECT_NE(next.out.find("2             FPGA2           2071509\n"), std::string::npos) << next.out;
}

// An unprivileged user swapping a file and a link to a root-owned file at the
// report's name in a shared directory, as fast as it can, while runs write
// their report there: the root-owned file is never written, whatever the
// timing, and no run leaves a file behind.
TEST_F(Program, AReportInASharedDirectoryCannotBeRedirected) {
  if (geteuid() != 0) GTEST_SKIP() << "the swapper needs a user of its own (setuid needs root)";
  ASSERT_EQ(chmod(directory.c_str(), 0711), 0);
  fs::path shared = directory / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  fs::path victim = directory / "victim";
  std::ofstream(victim) << "precious\n";
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  fs::path name = shared / "update.json";
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    std::string file = (shared / "file").string(), link = (shared / "link").string();
    for (;;) {
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd >= 0) close(fd);
      rename(file.c_str(), name.c_str());
      unlink(link.c_str());  // left over when the name was root's report
      if (symlink(victim.c_str(), link.c_str()) == 0) rename(link.c_str(), name.c_str());
    }
  }
  int written = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    Outcome outcome = run({"-n", "-r", "--report=" + name.string()}, "", "uptodate");
    (outcome.exitCode == 0 ? written : refused)++;
    if (fileContents(victim) != "precious\n") break;
    // A report that landed is root's: the swapper could not replace it.
    struct stat landed;
    if (lstat(name.c_str(), &landed) == 0 && landed.st_uid == 0) unlink(name.c_str());
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(fileContents(victim), "precious\n");
  struct stat status;
  ASSERT_EQ(stat(victim.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // Both outcomes came: the race was run, not missed.
  RecordProperty("reportsWritten", written);
  RecordProperty("reportsRefused", refused);
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0);
  // No temporary file left behind by any run, however it ended.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(shared)) left.insert(entry.path().filename());
  for (const char* swapped : {"update.json", "file", "link"}) left.erase(swapped);
  EXPECT_EQ(left, std::set<std::string>{});
}

}  // namespace

// ---- The crate outlives the program ------------------------------------------

// Two programs on one crate at once, as two hosts of a real one: a --list
// while an update programs sees the crate, and the update goes on.
TEST_F(Program, ASecondProcessListsTheCrateWhileAnUpdateRuns) {
  Outcome list;
  Outcome update = run({"-n", "-f", "-S", "1"}, "", "older", "1.0", [&](pid_t, const fs::path& out) {
    ASSERT_TRUE(waitForText(out, "Programing ROM segment 1\n"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (directory / "list.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (directory / "list.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t lister = spawn({"--list"}, environment("older", "1.0"), &actions);
    posix_spawn_file_actions_destroy(&actions);
    collect(lister, &list);
    list.out = fileContents(directory / "list.out");
    list.err = fileContents(directory / "list.err");
  });
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out, kCrateList);
  EXPECT_EQ(update.exitCode, 0) << update.out << update.err;
  EXPECT_TRUE(endsWith(update.out, "To reboot the Q7340 module, q7340romupdate -R\n")) << update.out;
}

// A host killed while the module programs: the function runs to its end with
// the host gone, and the flash reaches the state file.
TEST_F(Program, AProgrammingFunctionOfAKilledHostCompletes) {
  // Long enough to be seen under way on a loaded machine, in the sanitizer build.
  ASSERT_TRUE(runUntilThenKill({"-n", "-f", "-S", "1"}, "Programing ROM segment 1\n", "4",
                               "50000000", std::chrono::milliseconds(0),
                               ", programming segment 1, "));
  std::string status = crate("status");
  EXPECT_NE(status.find(", programming segment 1, "), std::string::npos) << status;
  for (int i = 0; i < 1000 && status.find("programming") != std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = crate("status");
  }
  EXPECT_NE(status.find("module: Q7340 at logical address 128, up\n"), std::string::npos) << status;
  EXPECT_NE(fileContents(directory / "module-state").find("segment1 2051614"), std::string::npos);
}

// Power lost while the module programs: the segment is left erased, in the
// module and in the state file, and the module boots.
TEST_F(Program, PowerLostMidProgrammingLeavesTheSegmentErased) {
  ASSERT_TRUE(runUntilThenKill({"-n", "-f", "-S", "1"}, "Programing ROM segment 1\n", "30",
                               "50000000", std::chrono::milliseconds(0),
                               ", programming segment 1, "));
  std::string status = crate("status");
  ASSERT_NE(status.find(", programming segment 1, "), std::string::npos) << status;
  EXPECT_EQ(crate("power-cycle"),
            "the module lost power while programming segment 1, which is left erased; it is booting\n");
  status = crate("status");
  EXPECT_NE(status.find(", booting, ready in "), std::string::npos) << status;
  EXPECT_NE(status.find("loaded libraries: none\n"), std::string::npos) << status;
  EXPECT_NE(status.find("flash: segment0 100000 segment1 0 "), std::string::npos) << status;
  EXPECT_NE(fileContents(directory / "module-state").find("segment1 0\n"), std::string::npos);
}

// The issue an operator meets: a rehearsal killed mid-request leaves the
// module with the request half received, and the rerun's requests go into
// its rest, as on a real module.
TEST_F(Program, ARerunAfterAKillMidRequestMeetsTheHalfReceivedRequest) {
  // At the module's own pace a file takes about 2 s to cross: killed a
  // half second into the first.
  ASSERT_TRUE(runUntilThenKill({"-n", "-f"}, "Downloading ROM segment 0", "0.05", "2000000",
                               std::chrono::milliseconds(500)));
  std::string status = crate("status");
  EXPECT_NE(status.find("; a request with tag 0x7b, "), std::string::npos) << status;
  Outcome rerun = run({"-n"}, "", "older", "0.05", {}, "2000000");
  EXPECT_EQ(rerun.exitCode, 255);
  // The specified line, then the advice of a run whose request went unanswered.
  EXPECT_TRUE(endsWith(rerun.err, "Error: failed initialize Q7340, check address\n" +
                                          transcript::UNANSWERED))
      << rerun.err;
}

// A stop while a request is on its way takes effect once the module has all
// of it: the crate then holds no half-received request, the store is whole,
// and a rerun updates the module.
TEST_F(Program, AStopMidRequestLeavesTheModuleInStep) {
  const std::map<int, std::string> stops = {
      {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal, name] : stops) {
    SCOPED_TRACE(name);
    freshModule();
    // At the module's own pace a file takes about 2 s to cross: stopped a
    // half second into the first.
    bool sent = false;
    Outcome stopped = runUntilThenSignal(signal, sent, {"-n", "-f"}, "Downloading ROM segment 0",
                                         "0.05", "2000000", std::chrono::milliseconds(500));
    ASSERT_TRUE(sent);
    EXPECT_EQ(stopped.termSignal, signal);
    EXPECT_TRUE(endsWith(stopped.err,
                         "Error: update stopped by " + name + " while downloading ROM segment 0\n"))
        << stopped.err;
    std::string status = crate("status");
    EXPECT_EQ(status.find("a request with tag"), std::string::npos) << status;
    EXPECT_NE(status.find("stored files: vxWorks_rom.hex ("), std::string::npos) << status;
    Outcome rerun = run({"-n"}, "", "older", "0.05", {}, "2000000");
    EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
    EXPECT_NE(fileContents(directory / "module-state").find("segment0 110000"), std::string::npos);
  }
}
