// A stop signal while the program waits for an answer: the blocking read is
// cut short, the prompt's line is ended, one "Error: " line names the signal
// and the prompt, and the process ends as the signal ends it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/console.h"
#include "driver/dialogue.h"
#include "driver/driver.h"
#include "driver/get_option.h"
#include "tests/driver/program_run.h"
#include "tests/support/console_run.h"

namespace {

// Runs the entry with standard input on a pipe that stays open and empty, so
// that the first read blocks; `signal` comes 200 ms later from another thread.
int32_t runWaitingForInput(const std::vector<std::string>& arguments, FILE* out, FILE* err,
                           int signal) {
  int ends[2];
  if (pipe(ends) != 0) return -100;
  std::vector<const char*> argv{"q7340romupdate"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  consoleIn = fdopen(ends[0], "r");
  consoleOut = out;
  consoleErr = err;
  optIndex = 0;
  std::thread sender([signal] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the signal is for the reading thread
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), signal);
  });
  sender.detach();
  return q7340Main(static_cast<int32_t>(argv.size() - 1), argv.data());
}

TEST(StopAtAPrompt, BlockingReadIsCutShortAndNamesThePrompt) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  EXPECT_EXIT(runWaitingForInput({"-L", "7"}, out, err, SIGINT),
              ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(fileText(out, true), UPDATE_REVISIONS + "Enter interface [VXI0]: \n");
  EXPECT_EQ(fileText(err, true), "Error: update stopped by SIGINT at the interface prompt\n");
  std::fclose(out);
  std::fclose(err);
}

// At the closing prompt the run is over: the signal ends it without a line.
TEST(StopAtAPrompt, ClosingPromptEndsWithoutALine) {
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  EXPECT_EXIT(runWaitingForInput({"-u"}, out, err, SIGTERM), ::testing::KilledBySignal(SIGTERM),
              "");
  EXPECT_EQ(fileText(out, true), CLOSING_PROMPT + "\n");
  EXPECT_EQ(fileText(err, true), usageText("q7340romupdate"));
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
