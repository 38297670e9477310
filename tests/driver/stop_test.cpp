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

#include "common/clock.h"
#include "common/console.h"
#include "driver/dialogue.h"
#include "driver/driver.h"
#include "driver/get_option.h"
#include "driver/interruption.h"
#include "driver/run_stop.h"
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

// ---- The one place that decides whether a stop is due ----------------------

// A report of a wait after one SIGINT (or two): whether the run goes on, and
// what it says when it does not. A frame partly in the module's FIFO is
// finished first, unless the module takes none of it for 10 s or a second
// signal comes. What the send reported earlier, and the virtual time since,
// say whether a frame is partly written when the report is of another wait.
struct DueCase {
  const char* name;
  ProgressReport report;
  int signals;
  bool goesOn;
  std::string err;
  std::vector<ProgressReport> earlier = {};
  double secondsSince = 0;
};

const std::string STOP_LINE = "Error: update stopped by SIGINT while downloading ROM segment 0\n";
const ProgressReport HALF_SENT = {PROGRESS_FRAME_SENT, 0x7B, 2048, 4096, 0.0, 0.0};
const ProgressReport WHOLE_SENT = {PROGRESS_FRAME_SENT, 0x7B, 4096, 4096, 0.0, 0.0};
const ProgressReport HALF_BROKEN = {PROGRESS_FRAME_BROKEN, 0x7B, 2048, 4096, 0.0, 0.0};
const std::string GAVE_UP =
    "A request to the module was broken off after 2048 of its 4096 bytes, so the module holds "
    "only part of it.\n";
const ProgressReport FRAME_WAIT = {PROGRESS_FRAME_WAIT, 0, 4, 252, 0.5, 14400.0};
const std::string STALLED =
    "The module took no byte of the request being sent for 10 s, so the request was left "
    "unfinished.\n";
const std::string OUT_OF_STEP =
    "The module's channel is now out of step: the module takes whatever is sent to it next, a "
    "reboot request of -R included, as the rest of that request.\n"
    "To bring it back, power-cycle the VXI mainframe, then run q7340romupdate again.\n";

TEST(StopIfDue, FinishesAHalfWrittenFrameAndNothingElse) {
  const std::vector<DueCase> cases = {
      {"a reply awaited", {PROGRESS_REPLY_WAIT, 0x7B, 0, 0, 3.0, 10.0}, 1, false, STOP_LINE},
      {"room awaited, none of the frame written", {PROGRESS_ROOM_WAIT, 0x7B, 0, 4096, 30.0, 14400.0},
       1, false, STOP_LINE},
      {"the frame whole", {PROGRESS_FRAME_SENT, 0x7B, 4096, 4096, 0.0, 0.0}, 1, false, STOP_LINE},
      {"half the frame written", {PROGRESS_FRAME_SENT, 0x7B, 2048, 4096, 0.0, 0.0}, 1, true, ""},
      {"room awaited for 10 s", {PROGRESS_ROOM_WAIT, 0x7B, 2048, 4096, 10.0, 14400.0}, 1, true, ""},
      {"room awaited for longer", {PROGRESS_ROOM_WAIT, 0x7B, 2048, 4096, 10.001, 14400.0}, 1, false,
       STOP_LINE + STALLED + OUT_OF_STEP},
      {"a second signal", {PROGRESS_FRAME_SENT, 0x7B, 2048, 4096, 0.0, 0.0}, 2, false,
       STOP_LINE + "A second SIGINT came before the request being sent was finished, so it was "
                   "left unfinished.\n" + OUT_OF_STEP},
      // A send serves the receive side while it waits for room.
      {"the rest of a reply awaited in the middle of a frame", FRAME_WAIT, 1, true, "",
       {HALF_SENT}, 9.0},
      {"the rest of a reply awaited after a whole frame", FRAME_WAIT, 1, false, STOP_LINE,
       {WHOLE_SENT}, 0.0},
      {"the rest of a reply awaited while the frame stalls", FRAME_WAIT, 1, false,
       STOP_LINE + STALLED + OUT_OF_STEP, {HALF_SENT}, 10.5},
      // A send that broke off left its frame half written: nothing finishes it.
      {"a reply awaited after a send broke off", {PROGRESS_REPLY_WAIT, 0x2B, 0, 0, 3.0, 10.0}, 1,
       false, STOP_LINE + STALLED + OUT_OF_STEP, {HALF_SENT}, 10.5},
      {"room for the next frame awaited", {PROGRESS_ROOM_WAIT, 0x77, 0, 64, 0.5, 14400.0}, 1,
       false, STOP_LINE, {HALF_SENT, WHOLE_SENT}, 0.0},
      // A send that gave up mid-frame said so: nobody finishes that frame, and
      // the channel stays out of step whatever is sent after it.
      {"a reply awaited after a send gave up", {PROGRESS_REPLY_WAIT, 0x77, 0, 0, 0.5, 60.0}, 1,
       false, STOP_LINE + GAVE_UP + OUT_OF_STEP, {HALF_SENT, HALF_BROKEN}, 0.0},
      {"the next frame sent after a send gave up", {PROGRESS_FRAME_SENT, 0x77, 64, 64, 0.0, 0.0},
       1, false, STOP_LINE + GAVE_UP + OUT_OF_STEP, {HALF_SENT, HALF_BROKEN}, 0.0},
      {"a send gave up before any of its frame", {PROGRESS_REPLY_WAIT, 0x77, 0, 0, 0.5, 60.0}, 1,
       false, STOP_LINE, {WHOLE_SENT, {PROGRESS_FRAME_BROKEN, 0x77, 0, 64, 0.0, 0.0}}, 0.0},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* err = std::tmpfile();
    auto decide = [&c, err] {
      consoleErr = err;
      clockUseVirtual();
      stopSignalsInstall();
      runStepReset();
      runStepIs("while downloading ROM segment 0");
      for (const ProgressReport& report : c.earlier) stopIfDue(&report);
      clockCharge(c.secondsSince);
      for (int i = 0; i < c.signals; ++i) raise(SIGINT);
      stopIfDue(&c.report);
      std::exit(7);  // the run went on
    };
    if (c.goesOn)
      EXPECT_EXIT(decide(), ::testing::ExitedWithCode(7), "");
    else
      EXPECT_EXIT(decide(), ::testing::KilledBySignal(SIGINT), "");
    EXPECT_EQ(fileText(err, true), c.err);
    std::fclose(err);
  }
}

}  // namespace
