// The built program run as a process of its own over the simulator's
// libvisa.so, in real time with short module timings: exit codes and the
// lines that tell what happened. The module keeps its flash in a state file
// between the runs of one case.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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
#include <thread>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process_outcome.h"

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
    if (!directory.empty()) fs::remove_all(directory, ignored);
  }

  // The environment of a run: the simulator's libvisa.so first, the module
  // preset (older, uptodate, newer) for a fresh state file, short timings.
  std::vector<std::string> environment(const std::string& preset,
                                       const std::string& programSeconds = "0.05",
                                       const std::string& drainBytesPerSecond = "50000000") {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text = *entry;
      size_t equals = text.find('=');
      if (equals == std::string::npos || startsWith(text, "Q7SIM_")) continue;
      variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    std::string libraryPath = variables["LD_LIBRARY_PATH"];
    variables["LD_LIBRARY_PATH"] = simvisa + (libraryPath.empty() ? "" : ":" + libraryPath);
    variables["Q7SIM_MODULE"] = preset;
    variables["Q7SIM_STATE_FILE"] = (directory / "module-state").string();
    variables["Q7SIM_PROGRAM_SECONDS"] = programSeconds;
    variables["Q7SIM_BOOT_SECONDS"] = "0.2";
    variables["Q7SIM_DRAIN_BYTES_PER_SECOND"] = drainBytesPerSecond;
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    return entries;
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
  fs::remove(directory / "module-state");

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
                        (directory / "state").string() + " " + program + " -n -L 64 > " +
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
  fs::remove(directory / "module-state");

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
  std::string report = fileContents(reportPath);
  EXPECT_NE(report.find("{\"step\":\"program\",\"subject\":\"q7340FlashProgVxiga\",\"result\":0},"
                        "{\"step\":\"remove\",\"subject\":\"vxiga.hex\",\"result\":0},"
                        "{\"step\":\"unload\",\"subject\":\"unld\",\"result\":0}"),
            std::string::npos)
      << report;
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
  fs::remove(directory / "module-state");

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

}  // namespace
