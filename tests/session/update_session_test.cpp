// Whole runs of the program against the simulated module on the virtual
// clock: the transcript on standard output and standard error and the exit
// status byte for byte, and what the module went through (its event log, its
// flash, what is still loaded or stored on it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "driver/keep_awake.h"
#include "lwf/lwf.h"
#include "msg/msg.h"
#include "payload/payload.h"
#include "sim/module/q7340_module.h"
#include "tests/session/new_process.h"
#include "tests/session/transcript.h"
#include "tests/support/console_run.h"
#include "tests/support/report_file.h"
#include "tests/support/simulated_vxi.h"
#include "tests/support/test_system.h"
#include "vxi/session_state.h"

using namespace transcript;
using sim::module::FlashRevisions;
using sim::module::ModuleConfig;
using sim::module::Q7340Module;

namespace {

// Each test builds a ModuleConfig, optionally sets an onAccess hook, then calls run(), which
// builds a fresh SimulatedMainframe from that config, installs the hook and runs the
// q7340romupdate entry point under a virtual-clock stopwatch. Afterwards the test compares the
// ConsoleRun fields with strings built from transcript pieces and reads the module's state through
// module(), loaded(), files() and expectFlash(). The hook sees the module between bus accesses, so
// a test can switch faults on and off while the run is under way, as silentAfter does. Because
// run() reads config when it starts, config must be set before the call, and module() works only
// once vxi exists.
constexpr int32_t FILE_WRITE_TAG = 0x7B;
// Tag of the file removal request; FailedRemovalIsReportedAndTheSessionGoesOn silences it for a
// single removal.
constexpr int32_t FILE_REMOVE_TAG = 0x79;
// Tag of library downloads; silencing it from the start leaves the message library unanswered, and
// silencing it after MSG_LIB_STARTED leaves the update library unanswered.
constexpr int32_t DOWNLOAD_TAG = 0x68;
// Printed on standard output whenever a request gets no answer in time; expected strings splice it
// in after the last line printed before the timeout.
const std::string NO_RESPONSE = "ERROR: no response, time out\n";

// Indices of the five ROM segments, used when every segment is chosen.
const std::vector<int32_t> ALL = {0, 1, 2, 3, 4};

// Copies the five segment revisions into a Revisions for comparison with transcript constants;
// lanboot and the recorded self test are not included, so expectFlash checks lanboot on its own.
Revisions revisionsOf(const FlashRevisions& flash) {
  return {flash.segment[0], flash.segment[1], flash.segment[2], flash.segment[3],
          flash.segment[4]};
}

// Sets a fault while the module's last event is `after`, so that it hits the
// request that follows that event alone.
std::function<void(Q7340Module&)> silentAfter(const std::string& after, int32_t tag) {
  // Captures by value because the lambda outlives the call. It runs on every access, so the tag is
  // silent only while `after` is still the newest event and is lifted as soon as any later event
  // is logged. An empty log clears the tag.
  return [after, tag](Q7340Module& module) {
    const Log& log = module.log();
    if (!log.empty() && log.back() == after)
      module.faults().silentTags.insert(tag);
    else
      module.faults().silentTags.erase(tag);
  };
}

// Fixture for one whole run of the program: it owns the configuration, the optional access hook
// and the current mainframe, and it records how many virtual seconds the last run() took.
class UpdateSession : public ::testing::Test {
 protected:
  // Timing expectations elsewhere are built from these values; for example, the first update test
  // needs more than 6 * 2.0 + 1.0 + 5.0 = 18 virtual seconds.
  UpdateSession() {
    config.programTime = 2.0;
    config.bootTime = 5.0;
  }

  // Each call replaces any earlier mainframe, so a test that runs twice sees the second module
  // only. The duration is measured around runEntry alone and excludes building the mainframe.
  ConsoleRun run(const std::vector<std::string>& arguments, const std::string& input) {
    // The assignment destroys the previous mainframe only after the new one exists; tests that
    // need the old one gone first call vxi.reset() beforehand.
    vxi = std::make_unique<SimulatedMainframe>(config);
    // The hook is copied onto the block only when set, so a test that leaves onAccess empty gets
    // no hook.
    if (onAccess) vxi->block->onAccess = onAccess;
    double start = elapsedSeconds();
    ConsoleRun result = runEntry("q7340romupdate", arguments, input);
    took = elapsedSeconds() - start;
    return result;
  }

  // Dereferences vxi without a check, so it is valid only after run() or an explicit make_unique.
  Q7340Module& module() { return *vxi->module; }

  // Names of the objects still loaded on the module, in the order the module's state holds them.
  std::vector<std::string> loaded() {
    std::vector<std::string> names;
    for (const auto& object : module().state().loaded) names.push_back(object.name);
    return names;
  }
  // Stored file names in the container's iteration order; UpdateFailure sorts its expected list to
  // match.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& [name, content] : module().state().files) names.push_back(name);
    return names;
  }
  // Uses EXPECT so that a segment mismatch and a lanboot mismatch are both reported.
  void expectFlash(const Revisions& segments, int32_t lanboot) {
    EXPECT_EQ(revisionsOf(module().flash()), segments);
    EXPECT_EQ(module().flash().lanboot, lanboot);
  }

  // Read by run() when it builds the mainframe; tests and case structs change it before calling
  // run().
  ModuleConfig config;
  // Copied onto the mainframe's block by run(); FailedLanboot and SendBrokenOff rely on it staying
  // set across their second run.
  std::function<void(Q7340Module&)> onAccess;
  // The mainframe of the latest run; module() and the helpers read through it.
  std::unique_ptr<SimulatedMainframe> vxi;
  double took = 0;  // virtual seconds the run took
};

// ---- Updates that run to their end ------------------------------------------

TEST_F(UpdateSession, OlderModuleIsUpdatedInOrderAndRebootedOnConfirmation) {
  // In the older module's flash every segment is due, so the default choice is ALL.
  config.flash = sim::module::olderModuleFlash();
  // Input lines: two answers for prompts(), y to program, y to reboot, and the final blank line
  // for CLOSING; inputLeft being empty shows all five lines were read.
  ConsoleRun result = run({}, "\n\ny\ny\n\n");

  EXPECT_EQ(result.out, updateTable() + prompts() + moduleTable(OLDER_MODULE) +
                            summary(ALL, false) + "Program new ROM segments now (y/n)[n]? " +
                            "\n" + downloading(ALL) + programming(ALL) + REBOOT_ADVICE +
                            REBOOT_QUESTION + REBOOTING + REBOOT_COMPLETE + CLOSING);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.inputLeft, "");
  // All stores come before any programming and all removals after it; the run ends with the reboot
  // and no UNLOAD.
  EXPECT_EQ(module().log(), LIBRARY_LOADS + storeAll() + programAll() + removeAll() + Log{"reboot"});
  expectFlash(CARRIED, CARRIED_LANBOOT);
  // A completed reboot leaves nothing loaded and no image files behind.
  EXPECT_TRUE(loaded().empty());
  EXPECT_TRUE(files().empty());
  // The module answers every programming command only when it is done.
  EXPECT_GT(took, 6 * config.programTime + 1.0 + config.bootTime);
}

// The station is kept from sleeping from the first image stored to the end
// of the run: every module event from the first store on happens under the
// hold, none before it, and the run lets it go when it ends.
TEST_F(UpdateSession, StationIsKeptAwakeFromTheFirstStoreToTheEnd) {
  config.flash = sim::module::olderModuleFlash();
  // Pairs each module event with whether the keep-awake hold was taken when the hook first saw it.
  std::vector<std::pair<std::string, bool>> events;  // each module event, and the hold then
  onAccess = [&events](Q7340Module& module) {
    // Starting at events.size() picks up only the log entries added since the previous access, so
    // every event is recorded exactly once.
    for (size_t i = events.size(); i < module.log().size(); ++i)
      events.push_back({module.log()[i], keepAwakeHeld()});
  };
  // -n runs without questions, so empty input is enough.
  ConsoleRun result = run({"-n"}, "");
  ASSERT_EQ(result.status, 0);
  // Checked after the run returns: the hold must have been let go.
  EXPECT_FALSE(keepAwakeHeld());
  // Every log entry must have been seen by the hook, or the loop below would skip some of them.
  ASSERT_EQ(events.size(), module().log().size());
  bool stored = false;
  for (const auto& [event, held] : events) {
    // rfind with position 0 is a prefix test; once the first "store " event is seen, stored stays
    // true.
    stored = stored || event.rfind("store ", 0) == 0;
    // Before the first store the hold must be off, and from that store on it must be on; the event
    // name is streamed to identify a failing entry.
    EXPECT_EQ(held, stored) << event;
  }
  // Without this check, a run with no stores would pass the loop above without testing anything.
  EXPECT_TRUE(stored);
}

TEST_F(UpdateSession, RunThatStoresNothingNeverHoldsTheStationAwake) {
  config.flash = sim::module::olderModuleFlash();
  std::vector<std::string> heldAt;
  // Records the newest event, or an empty string if there is none yet, at each access made while
  // the hold is taken.
  onAccess = [&heldAt](Q7340Module& module) {
    if (keepAwakeHeld()) heldAt.push_back(module.log().empty() ? "" : module.log().back());
  };
  // -r only reads revisions, so nothing is stored.
  ASSERT_EQ(run({"-r"}, "").status, 0);
  // A non-empty log shows that the run did reach the module, so the empty heldAt list below has
  // meaning.
  EXPECT_FALSE(module().log().empty());
  EXPECT_EQ(heldAt, std::vector<std::string>{});
}

TEST_F(UpdateSession, NonInteractiveUpdateAdvisesTheRebootAndUnloads) {
  config.flash = sim::module::olderModuleFlash();
  ConsoleRun result = run({"-n"}, "");

  // Unlike the interactive run, no prompts, question or CLOSING appear, and the session ends with
  // REBOOT_LATER instead of rebooting.
  EXPECT_EQ(result.out, updateTable() + moduleTable(OLDER_MODULE) + summary(ALL, false) +
                            downloading(ALL) + programming(ALL) + REBOOT_ADVICE + REBOOT_LATER);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // UNLOAD replaces the reboot at the end of the log.
  EXPECT_EQ(module().log(), LIBRARY_LOADS + storeAll() + programAll() + removeAll() + UNLOAD);
  // Only the update library is unloaded; the message library stays loaded.
  EXPECT_EQ(loaded(), std::vector<std::string>{"dldmsgLib.out"});
  expectFlash(CARRIED, CARRIED_LANBOOT);
}

TEST_F(UpdateSession, QuietUpdatePrintsNothing) {
  config.flash = sim::module::olderModuleFlash();
  // -q removes all standard output while the module still goes through the full update.
  ConsoleRun result = run({"-q"}, "");

  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(module().log(), LIBRARY_LOADS + storeAll() + programAll() + removeAll() + UNLOAD);
}

TEST_F(UpdateSession, ConfirmedRebootThatDoesNotCompleteGivesItsResult) {
  config.flash = sim::module::olderModuleFlash();
  // The module never reports that it came back after the reboot.
  config.faults.rebootNeverCompletes = true;
  // -S 3 chooses segment 3 alone. In this transcript the blank answer to the reboot question is
  // followed by REBOOTING.
  ConsoleRun result = run({"-S", "3"}, "\n\ny\n\n\n");

  EXPECT_EQ(result.out, updateTable() + prompts() + moduleTable(OLDER_MODULE) +
                            summary({3}, false) + "Program new ROM segment 3 now (y/n)[n]? " +
                            "\n" + downloading({3}) + programming({3}) + REBOOT_ADVICE +
                            REBOOT_QUESTION + REBOOTING + REBOOT_FAILED + CLOSING);
  EXPECT_EQ(result.err, "");
  // Only the sign of the status is checked here.
  EXPECT_LT(result.status, 0);
  // Store, program and remove for segment 3 alone, ending with the reboot and no unload.
  const Log segmentThree = {stored(IMAGES[3]), programmed(3), removed(IMAGES[3]), "reboot"};
  EXPECT_EQ(module().log(), LIBRARY_LOADS + segmentThree);
}

TEST_F(UpdateSession, FailedUnloadIsAnError) {
  // Nothing is due, so the only command whose failure can show is the unload.
  config.flash = sim::module::upToDateFlash();
  // The unld command answers -10, which turns into the error line and status -1 while standard
  // output stays normal.
  config.faults.failingCommands["unld"] = -10;
  ConsoleRun result = run({"-n"}, "");

  EXPECT_EQ(result.out, updateTable() + moduleTable(CARRIED) + ALL_UP_TO_DATE);
  EXPECT_EQ(result.err, "Error: failed to unload dldfile romupdate.out\n");
  EXPECT_EQ(result.status, -1);
}

TEST_F(UpdateSession, DumpedImageComesBeforeTheDownloadAndTheRebootCanBeDeclined) {
  config.flash = sim::module::olderModuleFlash();
  // -d 1 dumps segment 1's image, and -S 1 chooses that segment alone; the answers are y to
  // program and n to reboot.
  ConsoleRun result = run({"-d", "1", "-S", "1"}, "\n\ny\nn\n\n");

  const PayloadRecord* vxiga = payloadFind("vxiga.hex");
  ASSERT_NE(vxiga, nullptr);
  // The raw bytes of the payload's file, sized by fileSize, are what the dump writes to standard
  // output.
  std::string image(reinterpret_cast<const char*>(payloadData(vxiga)), vxiga->fileSize);
  // The dump sits after the newline echoed for the answer and before the download line, and its
  // name goes to standard error.
  EXPECT_EQ(result.out, updateTable() + prompts() + moduleTable(OLDER_MODULE) +
                            summary({1}, false) + "Program new ROM segment 1 now (y/n)[n]? " +
                            "\n" + image + downloading({1}) + programming({1}) + REBOOT_ADVICE +
                            REBOOT_QUESTION + REBOOT_LATER + CLOSING);
  EXPECT_EQ(result.err, "dumping file vxiga.hex\n");
  EXPECT_EQ(result.status, 0);
  const Log segmentOne = {stored(IMAGES[1]), programmed(1), removed(IMAGES[1])};
  EXPECT_EQ(module().log(), LIBRARY_LOADS + segmentOne + UNLOAD);
  // Only segment 1 takes the carried revision; lanboot keeps the older flash's 100000 because it
  // was not chosen.
  Revisions expected = OLDER_MODULE;
  expected[1] = CARRIED[1];
  expectFlash(expected, 100000);
}

TEST_F(UpdateSession, LanbootAloneOnAnUpToDateModule) {
  config.flash = sim::module::upToDateFlash();
  // Lanboot is made different from CARRIED_LANBOOT while every segment stays up to date, so
  // lanboot is the only thing due.
  config.flash.lanboot = 100000;
  // -S 99 chooses lanboot alone, which gives summary({}, true) and empty download and programming
  // lists apart from lanboot.
  ConsoleRun result = run({"-S", "99"}, "\n\ny\nn\n\n");

  EXPECT_EQ(result.out, updateTable() + prompts() + moduleTable(CARRIED) + summary({}, true) +
                            "Program new ROM segments now (y/n)[n]? " + "\n" +
                            downloading({}, true) + programming({}, true) + REBOOT_ADVICE +
                            REBOOT_QUESTION + REBOOT_LATER + CLOSING);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // Only the lanboot image is stored, programmed and removed.
  const Log lanbootOnly = {stored(LANBOOT_IMAGE), programmedLanboot(), removed(LANBOOT_IMAGE)};
  EXPECT_EQ(module().log(), LIBRARY_LOADS + lanbootOnly + UNLOAD);
  expectFlash(CARRIED, CARRIED_LANBOOT);
}

TEST_F(UpdateSession, LanbootAskedForGoesOnceWithTheOperatingSystem) {
  config.flash = sim::module::olderModuleFlash();
  // Every segment is due and -S 99 also asks for lanboot.
  ConsoleRun result = run({"-n", "-S", "99"}, "");

  EXPECT_EQ(result.out, updateTable() + moduleTable(OLDER_MODULE) + summary(ALL, true) +
                            downloading(ALL) + programming(ALL) + REBOOT_ADVICE + REBOOT_LATER);
  EXPECT_EQ(result.status, 0);
  // The log is the same as the plain update's, so asking for lanboot adds no second store or
  // programming of it.
  EXPECT_EQ(module().log(), LIBRARY_LOADS + storeAll() + programAll() + removeAll() + UNLOAD);
}

// Revisions that could not be read are unknown, not 0: nothing is chosen or
// programmed from them, -r shows no table, and the status is -1.
struct RevisionQueryCase {
  // Shown by PrintTo and used as the test name suffix.
  std::string name;
  // Command-line arguments of the case; every case includes -n, so no input is needed.
  std::vector<std::string> arguments;
};
// Lets gtest print the parameter by its name instead of its raw bytes.
void PrintTo(const RevisionQueryCase& c, std::ostream* os) { *os << c.name; }

class FailedRevisionQuery : public UpdateSession,
                            public ::testing::WithParamInterface<RevisionQueryCase> {};

// Shared by the three cases: the revision reply fails in the same way whether the run updates,
// forces or only lists revisions.
TEST_P(FailedRevisionQuery, EndsTheSessionWithoutDecidingAnything) {
  config.flash = sim::module::newerGenerationFlash();
  // A non-zero reply status, shown in hex in the getRomRevs line.
  config.faults.revisionReplyStatus = 5;
  ConsoleRun result = run(GetParam().arguments, "");

  // The table of the update is printed and the module's table is not.
  EXPECT_EQ(result.out, updateTable());
  EXPECT_EQ(result.err,
            "getRomRevs: ERROR, st = 0x5\n"
            "Error: failed to read the ROM segment revisions of the Q7340 module\n");
  EXPECT_EQ(result.status, -1);
  // Between loading the libraries and unloading, the module sees no other request.
  EXPECT_EQ(module().log(), LIBRARY_LOADS + UNLOAD);
  // Nothing was programmed, so the newer generation's flash is left as it was.
  expectFlash(NEWER_GENERATION, 120500);
}

// The name lambda makes each case's test name its param.name.
INSTANTIATE_TEST_SUITE_P(Session, FailedRevisionQuery,
                         ::testing::Values(RevisionQueryCase{"Update", {"-n"}},
                                           RevisionQueryCase{"Forced", {"-n", "-f"}},
                                           RevisionQueryCase{"RevisionsOnly", {"-r", "-n"}}),
                         [](const auto& info) { return info.param.name; });

// The second pass, after the reboot into the new operating system, must not
// show the first pass's revisions as the module's when its query fails.
TEST_F(UpdateSession, FailedRevisionQueryInTheSecondPassProgramsNoSelfTest) {
  config.flash = sim::module::newerGenerationFlash();
  // Takes effect once "reboot" is the newest event, so only the second pass's revision query
  // fails. The fault is never cleared, so it stays for the rest of the run.
  onAccess = [](Q7340Module& module) {
    if (!module.log().empty() && module.log().back() == "reboot")
      module.faults().revisionReplyStatus = 9;
  };
  ConsoleRun result = run({"-n", "-f"}, "");

  // The first pass goes through in full; after REBOOT_COMPLETE no second table or summary appears.
  EXPECT_EQ(result.out, updateTable() + moduleTable(NEWER_GENERATION) + SELFTEST_LATER +
                            summary({0, 1, 2, 3}, false) + downloading({0, 1, 2, 3}) +
                            programming({0, 1, 2, 3}) + REBOOTING + REBOOT_COMPLETE);
  EXPECT_EQ(result.err,
            "getRomRevs: ERROR, st = 0x9\n"
            "Error: failed to read the ROM segment revisions of the Q7340 module\n");
  EXPECT_EQ(result.status, -1);
  const Log& log = module().log();
  // Guards the iterator arithmetic in the next line.
  ASSERT_GE(log.size(), 6u);
  // The log ends with the reboot followed by just the second pass's library loads and unload.
  EXPECT_EQ(Log(log.end() - 6, log.end()), Log{"reboot"} + LIBRARY_LOADS + UNLOAD);
  // Segment 4, the self test, is never programmed anywhere in the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), programmed(4)), 0);
}

// A forced update of a module of the newer generation: the operating system
// and lanboot first, the reboot into the older generation without a question,
// then the self test alone in a second pass, which the rebooted module
// reports as the older generation (so no self-test revision is recorded).
TEST_F(UpdateSession, ForcedUpdateOfNewerGenerationProgramsTheSelfTestAfterTheReboot) {
  config.flash = sim::module::newerGenerationFlash();
  // Answers y to program and y to the final reboot; the reboot between the passes asks nothing.
  ConsoleRun result = run({"-f"}, "\n\ny\ny\n\n");

  EXPECT_EQ(result.out,
            updateTable() + prompts() + moduleTable(NEWER_GENERATION) + SELFTEST_LATER +
                summary({0, 1, 2, 3}, false) + "Program all ROM segments now (y/n)[n]? " + "\n" +
                downloading({0, 1, 2, 3}) + programming({0, 1, 2, 3}) + REBOOTING +
                REBOOT_COMPLETE + moduleTable(CARRIED) + summary({4}, false) + downloading({4}) +
                programming({4}) + REBOOT_ADVICE + REBOOT_QUESTION + REBOOTING + REBOOT_COMPLETE +
                CLOSING);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.inputLeft, "");
  // Within the first pass, each phase takes the images in the same order: segment 0, lanboot, then
  // segments 1 to 3.
  const Log firstPass = {stored(IMAGES[0]),   stored(LANBOOT_IMAGE), stored(IMAGES[1]),
                         stored(IMAGES[2]),   stored(IMAGES[3]),     programmed(0),
                         programmedLanboot(), programmed(1),         programmed(2),
                         programmed(3),       removed(IMAGES[0]),    removed(LANBOOT_IMAGE),
                         removed(IMAGES[1]),  removed(IMAGES[2]),    removed(IMAGES[3])};
  // The second pass handles segment 4 alone and ends with the confirmed reboot and no unload.
  const Log secondPass = {stored(IMAGES[4]), programmed(4), removed(IMAGES[4]), "reboot"};
  // The libraries are loaded again after the first reboot, since the reboot unloads everything.
  EXPECT_EQ(module().log(), LIBRARY_LOADS + firstPass + Log{"reboot"} + LIBRARY_LOADS + secondPass);
  expectFlash(CARRIED, CARRIED_LANBOOT);
}

TEST_F(UpdateSession, SelfTestRebootThatDoesNotCompleteEndsTheSession) {
  config.flash = sim::module::newerGenerationFlash();
  // The reboot between the passes never completes.
  config.faults.rebootNeverCompletes = true;
  ConsoleRun result = run({"-f", "-n"}, "");

  EXPECT_EQ(result.out, updateTable() + moduleTable(NEWER_GENERATION) + SELFTEST_LATER +
                            summary({0, 1, 2, 3}, false) + downloading({0, 1, 2, 3}) +
                            programming({0, 1, 2, 3}) + REBOOTING + REBOOT_FAILED);
  EXPECT_EQ(result.err, "");
  EXPECT_LT(result.status, 0);
  // The run stops at that reboot, so no second pass follows.
  EXPECT_EQ(module().log().back(), "reboot");
  // romupdate.out is loaded only once, which shows no second pass began.
  EXPECT_EQ(std::count(module().log().begin(), module().log().end(), "load romupdate.out"), 1);
}

// ---- Runs that end without programming ---------------------------------------

struct NothingToProgramCase {
  // Shown by PrintTo and used as the test name suffix.
  std::string name;
  FlashRevisions flash;
  std::vector<std::string> arguments;
  // Empty for the quiet case, where no table is printed.
  Revisions shown;      // the module's revisions in its table
  // Printed in place of the summary; under -q it is the whole standard output.
  std::string verdict;  // what the session says instead of programming
};
void PrintTo(const NothingToProgramCase& c, std::ostream* os) { *os << c.name; }

// Takes the flash by value and returns the changed copy, so the shared preset is left unchanged.
FlashRevisions withSegment(FlashRevisions flash, int32_t segment, int32_t revision) {
  flash.segment[segment] = revision;
  return flash;
}
// Like withSegment, but for the self-test revision the module has on record.
FlashRevisions withRecordedSelftest(FlashRevisions flash, int32_t revision) {
  flash.selftestRecorded = revision;
  return flash;
}

class NothingToProgram : public UpdateSession,
                         public ::testing::WithParamInterface<NothingToProgramCase> {};

TEST_P(NothingToProgram, SaysWhyAndUnloads) {
  const NothingToProgramCase& c = GetParam();
  config.flash = c.flash;
  // Looks for -q anywhere in the arguments.
  bool quiet = std::find(c.arguments.begin(), c.arguments.end(), "-q") != c.arguments.end();
  // Only a run with no arguments at all asks questions; {"-n", "-S", "2"} does not, and neither
  // does {"-q"}.
  bool interactive = !quiet && c.arguments.empty();
  // Three blank lines cover the two prompts() answers and CLOSING; runs without questions simply
  // leave them unread.
  ConsoleRun result = run(c.arguments, "\n\n\n");

  std::string expected = c.verdict;
  // For example, for "UpToDate" the expected output is updateTable() + prompts() + the CARRIED
  // table + ALL_UP_TO_DATE + CLOSING.
  if (!quiet)
    expected = updateTable() + (interactive ? prompts() : "") + moduleTable(c.shown) + expected +
               (interactive ? CLOSING : "");
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // Only the libraries are loaded and unloaded; nothing is stored.
  EXPECT_EQ(module().log(), LIBRARY_LOADS + UNLOAD);
  // Only segment 0 is compared here; the empty log above already shows that nothing was
  // programmed.
  EXPECT_EQ(module().flash().segment[0], c.flash.segment[0]);
  // As after any unload, the message library stays loaded.
  EXPECT_EQ(loaded(), std::vector<std::string>{"dldmsgLib.out"});
}

// A newer-generation flash whose recorded self test differs from the preset's; both
// NewerGenerationKeepsItsSelfTest cases use it and expect NOT_COMPATIBLE.
const FlashRevisions OLDER_SELFTEST_ON_NEWER_OS =
    withRecordedSelftest(sim::module::newerGenerationFlash(), 10700);

INSTANTIATE_TEST_SUITE_P(
    Session, NothingToProgram,
    ::testing::Values(
        NothingToProgramCase{"UpToDate", sim::module::upToDateFlash(), {}, CARRIED,
                             ALL_UP_TO_DATE},
        NothingToProgramCase{"SpecifiedSegmentNotNewer",
                             sim::module::upToDateFlash(),
                             {"-n", "-S", "2"},
                             CARRIED,
                             "Specified ROM segment 2 is up to date\n"},
        NothingToProgramCase{"ModuleRevisionAboveTheUpdates",
                             withSegment(sim::module::upToDateFlash(), 2, 2080000),
                             {},
                             {110000, 2051614, 2080000, 3041016, 10800},
                             ALL_UP_TO_DATE},
        NothingToProgramCase{"NewerGenerationKeepsItsSelfTest",
                             OLDER_SELFTEST_ON_NEWER_OS,
                             {},
                             {120500, 2051614, 2071509, 3041016, 10700},
                             NOT_COMPATIBLE},
        NothingToProgramCase{"NewerGenerationKeepsItsSelfTestAlsoWhenQuiet",
                             OLDER_SELFTEST_ON_NEWER_OS,
                             {"-q"},
                             {},
                             NOT_COMPATIBLE}),
    [](const auto& info) { return info.param.name; });

// The programming question in its four forms, each answered with something
// other than a lower-case y.
struct QuestionCase {
  // Shown by PrintTo and used as the test name suffix.
  std::string name;
  FlashRevisions flash;
  std::vector<std::string> arguments;
  // Segments listed in the summary before the question.
  std::vector<int32_t> chosen;
  // The exact question text, one of four forms depending on -f and -S.
  std::string question;
  // The reply typed at the question; none of the replies is a lower-case y.
  std::string answer;
};
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

class ProgrammingDeclined : public UpdateSession,
                            public ::testing::WithParamInterface<QuestionCase> {};

// Each form of the question must cancel the session without touching the flash.
TEST_P(ProgrammingDeclined, CancelsAndUnloads) {
  const QuestionCase& c = GetParam();
  config.flash = c.flash;
  // Two answers for prompts(), the reply to the question, then the blank line for CLOSING.
  ConsoleRun result = run(c.arguments, "\n\n" + c.answer + "\n\n");

  // The module's table shows the flash's own revisions, since the test feeds in the flash it set.
  EXPECT_EQ(result.out, updateTable() + prompts() + moduleTable(revisionsOf(c.flash)) +
                            summary(c.chosen, false) + c.question + CANCELED + CLOSING);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(module().log(), LIBRARY_LOADS + UNLOAD);
  // The flash still holds the revisions it started with.
  EXPECT_EQ(revisionsOf(module().flash()), revisionsOf(c.flash));
}

// Segment 2 is above the carried one, so nothing is due without -f; the forced cases use it to
// show that -f chooses segments anyway.
const FlashRevisions NEWER_FPGA2 = withSegment(sim::module::upToDateFlash(), 2, 2080000);

INSTANTIATE_TEST_SUITE_P(
    Session, ProgrammingDeclined,
    ::testing::Values(
        QuestionCase{"NewSegments", sim::module::olderModuleFlash(), {}, ALL,
                     "Program new ROM segments now (y/n)[n]? ", "n"},
        QuestionCase{"NewSegment", sim::module::olderModuleFlash(), {"-S", "1"}, {1},
                     "Program new ROM segment 1 now (y/n)[n]? ", "N"},
        QuestionCase{"AllForced", NEWER_FPGA2, {"-f"}, ALL,
                     "Program all ROM segments now (y/n)[n]? ", ""},
        QuestionCase{"ForcedSegment", NEWER_FPGA2, {"-f", "-S", "2"}, {2},
                     "Program ROM segment 2 now (y/n)[n]? ", "Yes"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdateSession, RevisionsOnlyLeavesTheLibrariesLoaded) {
  config.flash = sim::module::olderModuleFlash();
  // -r with answers for prompts() and CLOSING.
  ConsoleRun result = run({"-r"}, "\n\n\n");

  EXPECT_EQ(result.out, updateTable() + prompts() + moduleTable(OLDER_MODULE) + CLOSING);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // No UNLOAD event: a revisions-only run leaves both libraries loaded.
  EXPECT_EQ(module().log(), LIBRARY_LOADS);
  EXPECT_EQ(loaded(), (std::vector<std::string>{"dldmsgLib.out", "romupdate.out"}));
}

// ---- Failures on the way -------------------------------------------------------

struct FailureCase {
  // Shown by PrintTo and used as the test name suffix.
  std::string name;
  // Optional change to the config before the run, such as a failing or silent command.
  std::function<void(ModuleConfig&)> fault;
  std::string after;    // when set: the file-write request after this event is not answered
  // Standard output expected after the summary.
  std::string outTail;  // after the summary
  std::string err;
  // The last event is the one that failed or got no answer; an unanswered store is still logged,
  // because the module took it.
  Log events;           // between the library loads and the unload
  // Files the module still holds after the run; they need not be sorted.
  std::vector<std::string> filesLeft;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class UpdateFailure : public UpdateSession, public ::testing::WithParamInterface<FailureCase> {};

// A failed download or programming stops the pass: the images stored so far
// stay on the module, the update library is unloaded, the status is -1.
TEST_P(UpdateFailure, StopsAndUnloadsWithoutRemovingTheImages) {
  // Every case runs with -n on the older module, so every segment is chosen.
  const FailureCase& c = GetParam();
  config.flash = sim::module::olderModuleFlash();
  // Cases without a config fault leave fault empty.
  if (c.fault) c.fault(config);
  // Silences the file write that follows the given event; only that one request is affected.
  if (!c.after.empty()) onAccess = silentAfter(c.after, FILE_WRITE_TAG);
  ConsoleRun result = run({"-n"}, "");

  EXPECT_EQ(result.out, updateTable() + moduleTable(OLDER_MODULE) + summary(ALL, false) + c.outTail);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(module().log(), LIBRARY_LOADS + c.events + UNLOAD);
  // Sorted so that the comparison does not depend on the order in which the case lists the files.
  std::vector<std::string> left = c.filesLeft;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(files(), left);
  EXPECT_EQ(loaded(), std::vector<std::string>{"dldmsgLib.out"});
}

INSTANTIATE_TEST_SUITE_P(
    Session, UpdateFailure,
    ::testing::Values(
        FailureCase{"DownloadOfSegmentOne",
                    {},
                    stored(LANBOOT_IMAGE),
                    "Downloading ROM segment 0 \nDownloading ROM segment 1 \n" + NO_RESPONSE,
                    "Error: failed to download ROM file vxiga.hex\n" + UNANSWERED,
                    {stored(IMAGES[0]), stored(LANBOOT_IMAGE), stored(IMAGES[1])},
                    {IMAGES[0], LANBOOT_IMAGE, IMAGES[1]}},
        FailureCase{"DownloadOfLanboot",
                    {},
                    stored(IMAGES[0]),
                    "Downloading ROM segment 0 \n" + NO_RESPONSE,
                    "Error: failed to download ROM file bootrom.hex\n" + UNANSWERED,
                    {stored(IMAGES[0]), stored(LANBOOT_IMAGE)},
                    {IMAGES[0], LANBOOT_IMAGE}},
        FailureCase{"ProgrammingOfSegmentTwo",
                    [](ModuleConfig& config) {
                      // The segment 2 programming command answers -8, so programmed(2) never
                      // reaches the log and the pass stops there.
                      config.faults.failingCommands["q7340FlashProgBbbga"] = -8;
                    },
                    "",
                    downloading(ALL) +
                        "Programing ROM segment 0\nPrograming ROM segment 1\n"
                        "Programing ROM segment 2\n",
                    "Error: failed to program ROM file bbbga.hex\n",
                    storeAll() + Log{programmed(0), programmedLanboot(), programmed(1)},
                    {IMAGES[0], LANBOOT_IMAGE, IMAGES[1], IMAGES[2], IMAGES[3], IMAGES[4]}},
        // Carried out, but never answered: the module may still be
        // programming, which the advice after the error line says.
        FailureCase{"ProgrammingOfSegmentTwoUnanswered",
                    [](ModuleConfig& config) {
                      // The command is carried out and logged as programmed(2), but no answer is
                      // sent.
                      config.faults.silentCommands.insert("q7340FlashProgBbbga");
                    },
                    "",
                    downloading(ALL) +
                        "Programing ROM segment 0\nPrograming ROM segment 1\n"
                        "Programing ROM segment 2\n" + NO_RESPONSE,
                    "Error: failed to program ROM file bbbga.hex\n" + PROGRAMMING_UNANSWERED,
                    storeAll() + Log{programmed(0), programmedLanboot(), programmed(1), programmed(2)},
                    {IMAGES[0], LANBOOT_IMAGE, IMAGES[1], IMAGES[2], IMAGES[3], IMAGES[4]}},
        FailureCase{"ProgrammingOfLanboot",
                    [](ModuleConfig& config) {
                      // Lanboot is programmed right after segment 0, so only programmed(0) is
                      // logged before the failure.
                      config.faults.failingCommands["q7340FlashProgLanboot"] = -1;
                    },
                    "",
                    downloading(ALL) + "Programing ROM segment 0\n",
                    "Error: failed to program ROM file bootrom.hex\n"
                    "To program lanboot again, q7340romupdate -S 99\n",
                    storeAll() + Log{programmed(0)},
                    {IMAGES[0], LANBOOT_IMAGE, IMAGES[1], IMAGES[2], IMAGES[3], IMAGES[4]}}),
    [](const auto& info) { return info.param.name; });

// After a failed lanboot the operating system is new and lanboot old, which
// no revision shows: the advice given restores lanboot.
TEST_F(UpdateSession, FailedLanbootSaysHowToProgramItAgainAndTheAdviceWorks) {
  config.flash = sim::module::olderModuleFlash();
  // The lanboot programming command fails on every call until it is cleared below.
  config.faults.failingCommands["q7340FlashProgLanboot"] = -1;
  // -S 0 chooses the operating system, which brings lanboot with it on this module.
  ConsoleRun failed = run({"-n", "-S", "0"}, "");
  EXPECT_EQ(failed.err,
            "Error: failed to program ROM file bootrom.hex\n"
            "To program lanboot again, q7340romupdate -S 99\n");
  EXPECT_EQ(failed.status, -1);
  // Segment 0 now holds the carried revision.
  ASSERT_EQ(module().flash().segment[0], CARRIED[0]);
  // Lanboot was not programmed, so it still differs from the carried one.
  ASSERT_NE(module().flash().lanboot, CARRIED_LANBOOT);

  // The operator runs the program again: a new process.
  startNewProcess();
  // Must come before vxi.reset(), because module() reads through vxi; the second run starts from
  // the flash the first run left.
  config.flash = module().flash();
  // Without clearing the faults, the advised run would fail the same way again.
  config.faults.failingCommands.clear();
  vxi.reset();  // the old mainframe goes before the new one is installed
  // Runs the advice printed by the first run.
  ConsoleRun advised = run({"-n", "-S", "99"}, "");
  EXPECT_EQ(advised.err, "");
  EXPECT_EQ(advised.status, 0);
  // With the advice carried out, both the segments and lanboot are current.
  expectFlash(CARRIED, CARRIED_LANBOOT);
}

TEST_F(UpdateSession, FailedRemovalIsReportedAndTheSessionGoesOn) {
  config.flash = sim::module::olderModuleFlash();
  // Silences the removal that follows the lanboot image's removal, which is vxiga.hex's.
  onAccess = silentAfter(removed(LANBOOT_IMAGE), FILE_REMOVE_TAG);
  ConsoleRun result = run({"-n"}, "");

  // NO_RESPONSE appears once after the programming lines, and the reboot advice still follows.
  EXPECT_EQ(result.out, updateTable() + moduleTable(OLDER_MODULE) + summary(ALL, false) +
                            downloading(ALL) + programming(ALL) + NO_RESPONSE + REBOOT_ADVICE +
                            REBOOT_LATER);
  EXPECT_EQ(result.err, "Error: failed to remove ROM file vxiga.hex\n");
  // A failed removal is reported on standard error but leaves the status at 0.
  EXPECT_EQ(result.status, 0);
  // The remaining removals and the unload still happen, so the log is the same as a clean run's.
  EXPECT_EQ(module().log(), LIBRARY_LOADS + storeAll() + programAll() + removeAll() + UNLOAD);
}

struct ConnectionCase {
  // Shown by PrintTo and used as the test name suffix.
  std::string name;
  std::function<void(ModuleConfig&)> fault;
  std::string after;  // when set: the download request after this event is not answered
  // Every case includes -n, so the run never waits for input.
  std::vector<std::string> arguments;
  std::string outTail;  // after the table of this update
  std::string err;
  // The whole module log, with no LIBRARY_LOADS or UNLOAD added by the test.
  Log events;
};
void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

class ConnectionFailure : public UpdateSession,
                          public ::testing::WithParamInterface<ConnectionCase> {};

// A failure to reach or initialize the module ends the run with status -1.
TEST_P(ConnectionFailure, EndsWithAnErrorLine) {
  const ConnectionCase& c = GetParam();
  config.flash = sim::module::olderModuleFlash();
  if (c.fault) c.fault(config);
  // Silences the download that follows the given event.
  if (!c.after.empty()) onAccess = silentAfter(c.after, DOWNLOAD_TAG);
  ConsoleRun result = run(c.arguments, "");

  EXPECT_EQ(result.out, updateTable() + c.outTail);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, -1);
  // Compared as a whole, so a case with an empty log shows the module was never contacted.
  EXPECT_EQ(module().log(), c.events);
  // No case gets far enough to change the flash.
  expectFlash(OLDER_MODULE, 100000);
}

INSTANTIATE_TEST_SUITE_P(
    Session, ConnectionFailure,
    ::testing::Values(
        ConnectionCase{"LanRefused",
                       {},
                       "",
                       {"-n", "-I", "10.1.2.3"},
                       "",
                       "Error: update over lan not supported\n",
                       {}},
        ConnectionCase{"MessageLibraryNotAnswered",
                       [](ModuleConfig& config) {
                         // Silent from the very first download, so the message library never
                         // answers.
                         config.faults.silentTags.insert(DOWNLOAD_TAG);
                       },
                       "",
                       {"-n"},
                       NO_RESPONSE,
                       "Error: failed initialize Q7340, check address\n" + UNANSWERED,
                       {"load dldmsgLib.out", MSG_LIB_STARTED}},
        ConnectionCase{"UpdateLibraryNotAnswered",
                       {},
                       MSG_LIB_STARTED,
                       {"-n"},
                       NO_RESPONSE,
                       "Error: failed initialize Q7340 app, check address\n" + UNANSWERED,
                       LIBRARY_LOADS},
        // An empty address reads all ones, which is no module asking for a
        // reset: no reset runs, and the first request fails.
        ConnectionCase{"NoModuleAtTheAddress",
                       {},
                       "",
                       {"-n", "-L", "64"},
                       "",
                       "Error: failed initialize Q7340, check address\n",
                       {}}),
    [](const auto& info) { return info.param.name; });

// ---- Reboots -----------------------------------------------------------------------

struct StartupCase {
  // Shown by PrintTo and used as the test name suffix.
  std::string name;
  std::function<void(ModuleConfig&)> fault;
  std::vector<std::string> arguments;
  // The whole of standard output.
  std::string out;
  int32_t status;
  // The whole module log; "reset" appears first when the register reset ran.
  Log events;
  // Bounds on the fixture's took.
  double tookAtLeast;  // virtual seconds
  double tookAtMost;
};
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupReset : public UpdateSession, public ::testing::WithParamInterface<StartupCase> {};

// A module that asks for a reset at power-up is reset through its register
// before anything is loaded; a -R request then counts as done.
TEST_P(StartupReset, ResetsOnceThroughTheRegister) {
  // Every case starts from an up-to-date module that asks for a reset at power-up.
  const StartupCase& c = GetParam();
  config.flash = sim::module::upToDateFlash();
  config.resetRequestAtPowerUp = true;
  if (c.fault) c.fault(config);
  ConsoleRun result = run(c.arguments, "");

  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(module().log(), c.events);
  // Virtual time makes the run's duration exact enough to test both bounds.
  EXPECT_GE(took, c.tookAtLeast);
  EXPECT_LE(took, c.tookAtMost);
}

// What a failed startup reset prints on standard output.
const std::string RESET_FAILED = "Rebooting Q7340\n" + REBOOT_FAILED;

INSTANTIATE_TEST_SUITE_P(
    Session, StartupReset,
    ::testing::Values(
        // Handshake 0.05 s, the write of 8, boot 5 s (the 200 ms pause lies
        // within it).
        StartupCase{"ModuleComesBack",
                    {},
                    {"-n"},
                    updateTable() + STARTUP_RESET + moduleTable(CARRIED) + ALL_UP_TO_DATE,
                    0,
                    Log{"reset"} + LIBRARY_LOADS + UNLOAD,
                    5.05,
                    5.2},
        StartupCase{"RebootRequestCountsAsDone",
                    {},
                    {"-n", "-R"},
                    STARTUP_RESET + moduleTable(CARRIED) + ALL_UP_TO_DATE,
                    0,
                    Log{"reset"} + LIBRARY_LOADS + UNLOAD,
                    5.05,
                    5.2},
        // Bit 0 never clears: the first half gives up after 3 s, the wait
        // then finds bit 0 set at its first read.
        StartupCase{"HandshakeTimesOut",
                    [](ModuleConfig& config) { config.faults.readyBitStuck = true; },
                    {"-r", "-n"},
                    updateTable() + STARTUP_RESET + moduleTable(CARRIED),
                    0,
                    LIBRARY_LOADS,
                    3.2,
                    3.4},
        StartupCase{"ModuleNeverComesBack",
                    [](ModuleConfig& config) { config.faults.rebootNeverCompletes = true; },
                    {"-n"},
                    updateTable() + RESET_FAILED,
                    -1,
                    {"reset"},
                    35.25,
                    35.3},
        StartupCase{"ModuleNeverComesBackQuietly",
                    [](ModuleConfig& config) { config.faults.rebootNeverCompletes = true; },
                    {"-q"},
                    "",
                    -1,
                    {"reset"},
                    35.25,
                    35.3},
        // Bit 2 never sets: no write of 8, the module stays in the handshake.
        StartupCase{"HandshakeNeverAcknowledged",
                    [](ModuleConfig& config) { config.faults.handshakeBitNeverSet = true; },
                    {"-n"},
                    updateTable() + RESET_FAILED,
                    -1,
                    {},
                    38.2,
                    38.3}),
    [](const auto& info) { return info.param.name; });

// Without resetRequestAtPowerUp, the run must not write the control register at all.
TEST_F(UpdateSession, NoResetWithoutTheRequestBit) {
  config.flash = sim::module::upToDateFlash();
  ConsoleRun result = run({"-r", "-n"}, "");
  EXPECT_EQ(result.out, updateTable() + moduleTable(CARRIED));
  // controlWrites counts the module's control register writes over the whole run.
  EXPECT_EQ(module().state().counters.controlWrites, 0u);
}

struct RebootCase {
  // Shown by PrintTo and used as the test name suffix.
  std::string name;
  // Copied into config.faults.rebootNeverCompletes.
  bool neverComesBack;
  std::vector<std::string> arguments;
  std::string input;
  std::string out;
  // When set, only a negative status is required; otherwise the status must be exactly 0.
  bool failed;
  double tookAtLeast;
  double tookAtMost;
};
void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.name; }

class RequestedReboot : public UpdateSession, public ::testing::WithParamInterface<RebootCase> {};

// -R on its own only reboots the module and waits for it.
TEST_P(RequestedReboot, RebootsAndWaits) {
  const RebootCase& c = GetParam();
  config.flash = sim::module::olderModuleFlash();
  config.faults.rebootNeverCompletes = c.neverComesBack;
  ConsoleRun result = run(c.arguments, c.input);

  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, "");
  if (c.failed)
    EXPECT_LT(result.status, 0);
  else
    EXPECT_EQ(result.status, 0);
  // The reboot is the only event: a -R run loads no libraries.
  EXPECT_EQ(module().log(), Log{"reboot"});
  EXPECT_GE(took, c.tookAtLeast);
  EXPECT_LE(took, c.tookAtMost);
}

// Names the module by logical address 128, the address the list test shows for the second device.
const std::string REQUESTED_REBOOT =
    "Rebooting Q7340 VXI0::128\nWaiting up to 35 Sec for reboot to complete\n";

INSTANTIATE_TEST_SUITE_P(
    Session, RequestedReboot,
    ::testing::Values(
        // Boot 5 s, then the 200 ms pause.
        RebootCase{"ModuleComesBack", false, {"-R"}, "\n\n\n",
                   prompts() + REQUESTED_REBOOT + REBOOT_COMPLETE + CLOSING, false, 5.2, 5.25},
        RebootCase{"QuietPrintsNothing", false, {"-R", "-q"}, "", "", false, 5.2, 5.25},
        // The 1 s pause and the 35 s wait of the request, then 200 ms.
        RebootCase{"ModuleNeverComesBack", true, {"-R", "-n"}, "",
                   REQUESTED_REBOOT + REBOOT_FAILED, true, 36.2, 36.25}),
    [](const auto& info) { return info.param.name; });

// ---- The VISA trace -------------------------------------------------------------

TEST_F(UpdateSession, VisaTraceRecordsEveryCallOneLineEach) {
  // Written into the process directory and deleted at the end of the test.
  std::string path = (test_system::processDirectory() / "trace.jsonl").string();
  config.flash = sim::module::olderModuleFlash();
  // -r -n keeps the run short; the trace option must not change standard output.
  ConsoleRun result = run({"-r", "-n", "--visa-trace=" + path}, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, updateTable() + moduleTable(OLDER_MODULE));  // unchanged by the trace

  std::ifstream trace(path);
  std::string line;
  // The first line is a header object that describes the trace, not a call.
  ASSERT_TRUE(std::getline(trace, line));
  EXPECT_EQ(line,
            "{\"trace\":\"q7340romupdate VISA calls\",\"version\":\"1.0.1.0\","
            "\"library\":\"(provider in the process)\",\"implVersion\":\"0x00100001\"}");
  std::vector<std::string> calls;
  while (std::getline(trace, line)) {
    // Each following line is one call as a JSON object that opens with its "t" member.
    EXPECT_EQ(line.rfind("{\"t\":", 0), 0u) << line;
    EXPECT_EQ(line.back(), '}') << line;
    calls.push_back(line);
  }
  ASSERT_GE(calls.size(), 4u);
  // The first call opens the default resource manager.
  EXPECT_NE(calls[0].find("\"fn\":\"viOpenDefaultRM\""), std::string::npos);
  // The second call opens the VXI0::MEMACC resource.
  EXPECT_NE(calls[1].find("\"name\":\"VXI0::MEMACC\""), std::string::npos);
  // The first frame the session sends: the download of the message library
  // (34704 bytes under tag 0x68), its data in hex.
  auto download = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    // The first block move out is the first frame the session sends.
    return call.find("\"fn\":\"viMoveOut16\"") != std::string::npos;
  });
  ASSERT_NE(download, calls.end());
  // The block's count, its status and the first bytes of its hex data must appear in this order.
  EXPECT_NE(download->find("\"count\":512,\"status\":0,\"data\":\"0000879000000068"),
            std::string::npos)
      << *download;
  // Deletes the trace so that a later run in the same process directory does not find an old file.
  std::remove(path.c_str());
}

// ---- The report for fleet tooling ------------------------------------------------

using nlohmann::json;

// Each test writes its report here and reads it back with readAndKeepReport under its own label.
std::string reportPath() { return (test_system::processDirectory() / "report.json").string(); }

// Collects one boolean member from each entry of "segments", in segment order; get<bool> throws if
// the member is not a boolean.
std::vector<bool> member(const json& report, const char* name) {
  std::vector<bool> values;
  for (const json& segment : report["segments"]) values.push_back(segment[name].get<bool>());
  return values;
}

// Returns the first step with this subject, or nullptr if there is none; the pointer is valid only
// while report lives.
const json* stepOf(const json& report, const std::string& subject) {
  for (const json& step : report["steps"])
    if (step["subject"] == subject) return &step;
  return nullptr;
}

TEST_F(UpdateSession, ReportOfAFailedProgrammingSaysWhatWasChosenAndWhatWasProgrammed) {
  config.flash = sim::module::olderModuleFlash();
  // The segment 1 programming command answers -8.
  config.faults.failingCommands["q7340FlashProgVxiga"] = -8;
  // -S 1 chooses segment 1 alone; the report must not change standard output.
  ConsoleRun result = run({"-n", "-S", "1", "--report=" + reportPath()}, "");
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.out, updateTable() + moduleTable(OLDER_MODULE) + summary({1}, false) +
                            downloading({1}) + "Programing ROM segment 1\n");  // unchanged
  json report = readAndKeepReport(reportPath(), "failed-programming");
  EXPECT_EQ(report["status"], -1);
  // "chosen" lists segment indices, while each segment's own "chosen" flag is a boolean.
  EXPECT_EQ(report["chosen"], json({1}));
  EXPECT_EQ(member(report, "chosen"), (std::vector<bool>{false, true, false, false, false}));
  // The only chosen segment failed, so no segment counts as programmed.
  EXPECT_EQ(member(report, "programmed"), std::vector<bool>(5, false));
  EXPECT_EQ(report["lanboot"], false);
  EXPECT_EQ(report["needsReboot"], false);  // nothing was programmed
  EXPECT_EQ(report["errors"], json({"Error: failed to program ROM file vxiga.hex"}));
  // Each step is formatted as "step subject result"; the revisions step has an empty subject,
  // which is why "revisions  0" has two spaces.
  std::vector<std::string> steps;
  for (const json& step : report["steps"])
    steps.push_back(step["step"].get<std::string>() + " " + step["subject"].get<std::string>() +
                    " " + std::to_string(step["result"].get<int>()));
  // The failed programming step is followed directly by the unload, with no removal in between.
  EXPECT_EQ(steps, (std::vector<std::string>{"load dldmsgLib.out 0", "load romupdate.out 0",
                                             "revisions  0", "store vxiga.hex 0",
                                             "program q7340FlashProgVxiga -8", "unload unld 0"}));
}

// Lanboot goes with an operating system of the older generation: it counts as
// chosen, and as programmed only when its own step succeeded.
TEST_F(UpdateSession, ReportOfAFailedLanbootHasItChosenAndNotProgrammed) {
  config.flash = sim::module::olderModuleFlash();
  // The lanboot programming command answers -3.
  config.faults.failingCommands["q7340FlashProgLanboot"] = -3;
  // -S 0 chooses the operating system, which brings lanboot with it here.
  ConsoleRun result = run({"-n", "-S", "0", "--report=" + reportPath()}, "");
  EXPECT_EQ(result.status, -1);
  json report = readAndKeepReport(reportPath(), "failed-lanboot");
  // Segment 0 was programmed before lanboot failed.
  EXPECT_EQ(member(report, "programmed"), (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(report["lanboot"], true);
  EXPECT_EQ(report["lanbootProgrammed"], false);
  EXPECT_EQ(report["needsReboot"], true);  // the operating system is in the flash
  EXPECT_EQ(report["errors"], json({"Error: failed to program ROM file bootrom.hex"}));
}

// Each step's time is the module's: a programming function takes programTime,
// a reboot bootTime (virtual seconds).
TEST_F(UpdateSession, ReportOfTheTwoPassUpdateHasTheRevisionsAfterTheRebootAndTheTimes) {
  config.flash = sim::module::newerGenerationFlash();
  // A forced two-pass update, as in
  // ForcedUpdateOfNewerGenerationProgramsTheSelfTestAfterTheReboot, run without questions.
  ConsoleRun result = run({"-f", "-n", "--report=" + reportPath()}, "");
  EXPECT_EQ(result.status, 0);
  json report = readAndKeepReport(reportPath(), "two-pass");
  // Revisions read in the first pass, before anything was programmed.
  EXPECT_EQ(report["moduleBefore"], json(NEWER_GENERATION));
  EXPECT_EQ(report["moduleAfter"], json(CARRIED));  // read in the second pass
  EXPECT_EQ(member(report, "programmed"), std::vector<bool>(5, true));
  EXPECT_EQ(report["lanbootProgrammed"], true);
  EXPECT_EQ(report["needsReboot"], true);  // the self test came after the reboot
  // The programming step for segment 1's image, found by its subject.
  const json* program = stepOf(report, "q7340FlashProgVxiga");
  ASSERT_NE(program, nullptr);
  // At least the module's programTime of 2.0, and under 3.0 seconds.
  EXPECT_GE((*program)["seconds"].get<double>(), config.programTime);
  EXPECT_LT((*program)["seconds"].get<double>(), config.programTime + 1.0);
  // The reboot step between the passes has the subject "selftest".
  const json* reboot = stepOf(report, "selftest");
  ASSERT_NE(reboot, nullptr);
  EXPECT_EQ((*reboot)["result"], 0);
  // At least the module's bootTime of 5.0, and under 7.0 seconds.
  EXPECT_GE((*reboot)["seconds"].get<double>(), config.bootTime);
  EXPECT_LT((*reboot)["seconds"].get<double>(), config.bootTime + 2.0);
}

TEST_F(UpdateSession, ReportAfterAConfirmedRebootNeedsNoReboot) {
  config.flash = sim::module::olderModuleFlash();
  // -S 2 with y to program and y to reboot.
  ConsoleRun result = run({"-S", "2", "--report=" + reportPath()}, "\n\ny\ny\n\n");
  EXPECT_EQ(result.status, 0);
  json report = readAndKeepReport(reportPath(), "confirmed-reboot");
  EXPECT_EQ(member(report, "programmed"), (std::vector<bool>{false, false, true, false, false}));
  // The reboot was confirmed and carried out, so no further reboot is needed.
  EXPECT_EQ(report["needsReboot"], false);
  // The last step is that confirmed reboot.
  EXPECT_EQ(report["steps"].back()["step"], "reboot");
  EXPECT_EQ(report["steps"].back()["subject"], "confirmed");
}

// A report that cannot be written is refused before anything is opened: the
// module is never asked, whatever the run.
TEST_F(UpdateSession, AReportThatCannotBeWrittenIsRefusedBeforeTheRun) {
  // The directory does not exist, so the report cannot be created.
  std::string missingDirectory = ::testing::TempDir() + "no-such-directory/report.json";
  config.flash = sim::module::olderModuleFlash();
  // Covers an ordinary run and a usage run; both must be refused in the same way.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-n", "-r"}, std::vector<std::string>{"-u", "-n"}}) {
    std::vector<std::string> withReport = arguments;
    withReport.push_back("--report=" + missingDirectory);
    // Each run() builds a new mainframe, so the empty log below belongs to this run alone.
    ConsoleRun refused = run(withReport, "");
    // A report that cannot be written ends the run with status -1 and no standard output.
    EXPECT_EQ(refused.status, -1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error: cannot write the report " + missingDirectory +
                               ": No such file or directory\n");
    // The module never saw a request.
    EXPECT_TRUE(module().log().empty());
  }
  // The usage run itself writes its report.
  ConsoleRun usage = run({"-u", "-n", "--report=" + reportPath()}, "");
  EXPECT_EQ(usage.status, 0);
  json report = readAndKeepReport(reportPath(), "usage");
  EXPECT_EQ(report["run"], "usage");
  // A usage run names no module, so "module" is null.
  EXPECT_EQ(report["module"], nullptr);
}

// ---- The inventory of the crate ----------------------------------------------------

TEST_F(UpdateSession, ListTouchesNoModuleAndReportsAttributesItCannotRead) {
  // Built here rather than through run(), because the fault must be added before the program
  // starts; no hook is installed and took is not measured.
  vxi = std::make_unique<SimulatedMainframe>(config);
  // Reading the model code answers VI_ERROR_NSUP_ATTR; in the listing only the second device shows
  // "-" for its model.
  vxi->mainframe.addFault({"viGetAttribute", VI_ATTR_MODEL_CODE, std::nullopt,
                           VI_ERROR_NSUP_ATTR, 2});
  ConsoleRun result = runEntry("q7340romupdate", {"--list", "--report=" + reportPath()}, "");
  EXPECT_EQ(result.status, 0);
  // Device at logical address 0 first, then the one at 128; a model that cannot be read shows as
  // "-" instead of failing the list.
  EXPECT_EQ(result.out,
            "LA   Slot  Manufacturer  Model   Resource\n"
            "0    0     0x0FF6        0x00FD  VXI0::0::INSTR\n"
            "128  2     0x0E7A        -       VXI0::128::INSTR\n");
  EXPECT_EQ(result.inputLeft, "");
  // Listing makes no module requests.
  EXPECT_TRUE(module().log().empty());
  json report = readAndKeepReport(reportPath(), "list-unreadable");
  // In the report the unreadable model code is null, while the manufacturer ID that could be read
  // is still given.
  EXPECT_EQ(report["devices"][1]["modelCode"], nullptr);
  EXPECT_EQ(report["devices"][1]["manufacturerId"], 0x0E7A);
}

TEST_F(UpdateSession, ListEndsWithAnErrorWhenTheSearchFails) {
  // Pairs the VISA function made to fail with the label under which its report is kept.
  struct Case {
    std::string function;
    std::string name;
  };
  // Failing the resource search, the step to the next resource, or the opening of the resource
  // manager must each end the listing with an error.
  for (const Case& failing : {Case{"viFindRsrc", "search"}, Case{"viFindNext", "next"},
                              Case{"viOpenDefaultRM", "manager"}}) {
    vxi.reset();  // the old mainframe goes before the new one is installed
    // A fresh mainframe, so each case's fault is the only one installed.
    vxi = std::make_unique<SimulatedMainframe>(config);
    defaultRM = 0;  // each case opens the resource manager of its own mainframe
    // Fails every call to the function, whatever its arguments.
    vxi->mainframe.addFault({failing.function, std::nullopt, std::nullopt, VI_ERROR_SYSTEM_ERROR});
    ConsoleRun result =
        runEntry("q7340romupdate", {"--list", "--report=" + reportPath()}, "");
    EXPECT_EQ(result.status, -1) << failing.function;
    EXPECT_EQ(result.out, "") << failing.function;
    // Only the error line's prefix is fixed; the rest depends on the failed call.
    EXPECT_EQ(result.err.rfind("Error: cannot list the VXI devices of VXI0: ", 0), 0u)
        << result.err;
    json report = readAndKeepReport(reportPath(), "list-failed-" + failing.name);
    EXPECT_EQ(report["status"], -1);
    // No device list is written when the search fails.
    EXPECT_EQ(report["devices"], nullptr);
    EXPECT_EQ(report["errors"].size(), 1u);
    // The listing does not retry: the fault fired exactly once.
    EXPECT_EQ(vxi->mainframe.faults()[0].fired, 1) << failing.function;
  }
}

}  // namespace

// ---- A send that breaks off in the middle of its frame -----------------------

namespace {

// A store cut off mid-frame by a bus error, or by a module that stops taking
// bytes until the channel's own limit runs out: the module holds part of the
// request, and what the run sends after it (the unload) goes into its rest.
// The specified lines stay as they are; the advice after them says that the
// channel is out of step and how to bring it back, and so does the report.
struct BrokenSend {
  // Case label, shown by SCOPED_TRACE.
  const char* name;
  // Called at every bus access; `done` starts false for each case.
  std::function<void(SimulatedMainframe&, Q7340Module&, bool& done)> breakIt;
  // Empty when the run prints nothing further before it gives up.
  std::string outTail;  // after the download line
};

class SendBrokenOff : public UpdateSession {};

// Both cases run with -n -S 1, so the store of segment 1's image is the one cut off.
TEST_F(SendBrokenOff, LeavesTheChannelOutOfStepAndSaysSo) {
  constexpr size_t STORE_PAYLOAD = 518304;  // vxiga.hex with its name and size
  const std::vector<BrokenSend> cases = {
      // The next block move once the module has part of the store.
      {"a bus error mid-frame",
       [](SimulatedMainframe& vxi, Q7340Module& module, bool& done) {
         // A snapshot of the module's receive channel at this access.
         Q7340Module::ChannelStatus channel = module.channelStatus(false);
         // Waits until the module is partway through a file-write frame; done makes sure the fault
         // is added only once.
         if (done || !channel.assembling || channel.tag != FILE_WRITE_TAG) return;
         done = true;
         // The next block move out fails with a bus error, leaving the frame unfinished.
         vxi.mainframe.addFault({"viMoveOut16", std::nullopt, std::nullopt, VI_ERROR_BERR, 1});
       },
       NO_RESPONSE},
      {"the module stops taking bytes mid-frame",
       [](SimulatedMainframe& vxi, Q7340Module& module, bool& done) {
         // This case waits until at least 100000 bytes of the frame have arrived.
         Q7340Module::ChannelStatus channel = module.channelStatus(false);
         if (done || !channel.assembling || channel.tag != FILE_WRITE_TAG ||
             channel.bytesReceived < 100000)
           return;
         done = true;
         // With a drain rate of 0 the module takes no more bytes, so the sender waits until its
         // own limit runs out.
         module.config().drainRate = 0;
         // Register reads of 50 ms from then on: the four-hour waits for room
         // take fewer polls.
         vxi.mainframe.costs.single16 = 0.05;
       },
       ""},
  };
  // Each case is a separate run in a new process with a new mainframe.
  for (const BrokenSend& c : cases) {
    SCOPED_TRACE(c.name);
    vxi.reset();  // the last case's mainframe goes before the next one is installed
    startNewProcess();
    // Resets the configuration to defaults, which also drops the fixture's programTime and
    // bootTime; earlier changes, such as drainRate, are not carried into the next case.
    config = ModuleConfig{};
    config.flash = sim::module::olderModuleFlash();
    // Shared so that every copy of the hook sees the same flag; a new flag is made for each case.
    auto broken = std::make_shared<bool>(false);
    // Captures this rather than the mainframe, so *vxi is whichever mainframe run() installed; c
    // is a loop element, which lives until the run has finished.
    onAccess = [this, &c, broken](Q7340Module& module) { c.breakIt(*vxi, module, *broken); };
    ConsoleRun result = run({"-n", "-S", "1", "--report=" + reportPath()}, "");

    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, updateTable() + moduleTable(OLDER_MODULE) + summary({1}, false) +
                              "Downloading ROM segment 1 \n" + c.outTail);
    // After the run the module is still assembling the file-write frame, so the unload sent
    // afterwards was taken as part of it.
    Q7340Module::ChannelStatus channel = module().channelStatus(false);
    ASSERT_TRUE(channel.assembling) << result.err;
    EXPECT_EQ(channel.tag, FILE_WRITE_TAG);
    // The size the frame announced: the whole store.
    EXPECT_EQ(channel.bytesAnnounced, STORE_PAYLOAD);
    const std::string failed =
        "Error: failed to download ROM file vxiga.hex\n"
        "Error: failed to unload dldfile romupdate.out\n"
        "A request to the module was broken off after ";
    // Two fixed error lines, then the start of the advice up to the byte count.
    ASSERT_EQ(result.err.substr(0, failed.size()), failed) << result.err;
    // Reads the number of bytes written, which begins right after the fixed prefix.
    long long written = std::atoll(result.err.c_str() + failed.size());
    // Part of the frame went out, but not all of it.
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<long long>(STORE_PAYLOAD));
    // The rest of the message counts the whole request as STORE_PAYLOAD + 8 bytes and tells how to
    // get back in step.
    EXPECT_EQ(result.err.substr(failed.size()),
              std::to_string(written) + " of its " + std::to_string(STORE_PAYLOAD + 8) +
                  " bytes, so the module holds only part of it.\n"
                  "The module's channel is now out of step: the module takes whatever is sent to "
                  "it next, a reboot request of -R included, as the rest of that request.\n"
                  "To bring it back, power-cycle the VXI mainframe, then run q7340romupdate "
                  "again.\n");
    // The store never finished, so segment 1 keeps its old revision.
    EXPECT_EQ(module().flash().segment[1], OLDER_MODULE[1]);  // nothing programmed
    json report = readAndKeepReport(reportPath(), "send-broken-off");
    // The report records the out-of-step channel under "moduleChannel".
    EXPECT_EQ(report["moduleChannel"], "outOfStep");
    EXPECT_EQ(report["errors"], json({"Error: failed to download ROM file vxiga.hex",
                                      "Error: failed to unload dldfile romupdate.out"}));
  }
}

}  // namespace
