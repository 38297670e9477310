// The module's state file: read at open, saved at every change of the flash,
// never half written, locked against a second run, and refused with its
// reason when it cannot be used. What needs POSIX (FIFOs, devices, the
// system's own texts, a killed process) is in state_file_posix_test.cpp.
#include <functional>

#include "payload/payload.h"
#include "sim/module/q7340_module.h"
#include "tests/module/module_driver.h"
#include "tests/module/state_file_fixture.h"

using module_test::ModuleDriver;
using namespace state_file_test;

namespace {

TEST_F(StateFileTest, TheFileWinsOverThePresetAndKeepsEveryChangeOfTheFlash) {
  FlashRevisions flash = olderModuleFlash();
  std::unique_ptr<FlashStateFile> file = open(&flash);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(sameFlash(flash, olderModuleFlash()));  // no file yet: the preset stays
  EXPECT_FALSE(fs::exists(path));

  const PayloadRecord* image = payloadFind("vxiga.hex");
  {
    ModuleConfig config;
    config.flash = flash;
    config.stateFile = std::move(file);
    Q7340Module module(config);
    ModuleDriver driver(module);
    driver.loadLibraries();
    ASSERT_EQ(driver.putCarried("vxiga.hex"), 0);
    ASSERT_EQ(driver.command("q7340FlashProgVxiga"), 0);
    FlashRevisions saved;
    ASSERT_TRUE(loadFlash(path, &saved));
    EXPECT_EQ(saved.segment[1], image->revision);
  }

  FlashRevisions next = upToDateFlash();
  next.segment[1] = 0;
  ASSERT_NE(open(&next), nullptr);
  FlashRevisions expected = olderModuleFlash();
  expected.segment[1] = image->revision;
  EXPECT_TRUE(sameFlash(next, expected));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(StateFileTest, AFileThatCannotBeUsedIsRefusedWithItsReason) {
  const std::string sound =
      "segment0 100000\nsegment1 1\nsegment2 2\nsegment3 3\nsegment4 4\nlanboot 5\n"
      "selftestRecorded 6\n";
  auto write = [&](const std::string& text) { return [&, text] { std::ofstream(path) << text; }; };
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"a directory", [&] { fs::create_directory(path); }, "not a regular file"},
      {"too large", write(std::string(MAX_STATE_FILE_BYTES + 1, '#')),
       "larger than 65536 bytes"},
      {"left empty by an interrupted rewrite", write(""), "no lanboot line"},
      {"a line without its number", write("segment0\n" + sound),
       "line 1: not a key and a whole number"},
      {"an unknown key", write(sound + "segment5 1\n"), "line 8: unknown key segment5"},
      {"a key twice", write(sound + "lanboot 7\n"), "line 8: lanboot given twice"},
      {"beyond 32 bits", write("segment0 4294967296\n"), "line 1: segment0 beyond 32 bits"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path own = directory / std::to_string(++number);
    fs::create_directory(own);
    path = (own / "module-state").string();
    c.make();
    const std::string before = fs::is_regular_file(path) ? contentOf(path) : "";
    FlashRevisions flash = olderModuleFlash();
    std::string error;
    EXPECT_EQ(open(&flash, &error), nullptr);
    EXPECT_EQ(error, "state file " + path + ": " + c.reason);
    EXPECT_TRUE(sameFlash(flash, olderModuleFlash()));
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(contentOf(path), before);
    }
  }
}

// Two runs at once on one file would lose one run's changes: the second
// waits for the lock and then gives up.
TEST_F(StateFileTest, ASecondRunWaitsForTheLockAndGivesUp) {
  FlashRevisions flash = olderModuleFlash();
  std::unique_ptr<FlashStateFile> first = open(&flash);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->save(flash, nullptr));

  double start = elapsedSeconds();
  std::string error;
  EXPECT_EQ(open(&flash, &error), nullptr);
  EXPECT_GT(elapsedSeconds() - start, 3.0);
  EXPECT_EQ(error, "state file " + path + ": in use by another run (" + path +
                       ".lock stayed locked for 3 s)");

  first.reset();
  EXPECT_NE(open(&flash), nullptr);
}

}  // namespace
