// The state file against what only POSIX systems offer: FIFOs and devices
// given as the state file, the system's own texts for a failure, a file
// without read permission, and a run killed between writing and renaming.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "payload/payload.h"
#include "sim/module/q7340_module.h"
#include "tests/module/module_driver.h"
#include "tests/module/state_file_fixture.h"

using module_test::ModuleDriver;
using namespace state_file_test;

namespace {

TEST_F(StateFileTest, WhatIsNoRegularFileIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a device", [&] { path = "/dev/zero"; }, "not a regular file"},
      {"a path through a file", [&] { std::ofstream{path}; path += "/x"; },
       "cannot read: Not a directory"},
      {"a symbolic link to nothing", [&] { fs::create_symlink("gone", path); },
       "a symbolic link to nothing (gone)"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path own = directory / std::to_string(++number);
    fs::create_directory(own);
    path = (own / "module-state").string();
    c.make();
    FlashRevisions flash = olderModuleFlash();
    std::string error;
    EXPECT_EQ(open(&flash, &error), nullptr);
    EXPECT_EQ(error, "state file " + path + ": " + c.reason);
    EXPECT_TRUE(sameFlash(flash, olderModuleFlash()));
  }
}

TEST_F(StateFileTest, AFileWithoutReadPermissionIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  std::ofstream(path) << "segment0 1\n";
  fs::permissions(path, fs::perms::none);
  FlashRevisions flash;
  std::string error;
  EXPECT_EQ(open(&flash, &error), nullptr);
  EXPECT_EQ(error, "state file " + path + ": cannot read: Permission denied");
}

TEST_F(StateFileTest, ARunKilledBetweenWriteAndRenameLeavesTheOldContent) {
  FlashRevisions old = olderModuleFlash();
  ASSERT_TRUE(saveFlash(path, old));
  const std::string oldContent = contentOf(path);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FlashRevisions flash;
    std::unique_ptr<FlashStateFile> file = open(&flash);
    if (file == nullptr) _exit(2);
    stateFileBeforeRename = [] { raise(SIGKILL); };
    (void)file->save(upToDateFlash(), nullptr);
    _exit(3);  // not reached: the save stops at the rename
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(contentOf(path), oldContent);
  ASSERT_EQ(leftovers().size(), 1u);  // the killed run's temporary file

  // The next run gets the lock the killed one held, the old flash, and a
  // clean directory.
  FlashRevisions flash = upToDateFlash();
  std::unique_ptr<FlashStateFile> file = open(&flash);
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(sameFlash(flash, old));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(StateFileTest, AFailedSaveKeepsTheModuleRunningAndSaysWhy) {
  ModuleConfig config;
  config.flash = olderModuleFlash();
  config.stateFile = open(&config.flash);
  ASSERT_NE(config.stateFile, nullptr);
  fs::create_directory(path);  // the rename over it fails
  Q7340Module module(config);
  ModuleDriver driver(module);
  driver.loadLibraries();
  ASSERT_EQ(driver.putCarried("vxiga.hex"), 0);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(driver.command("q7340FlashProgVxiga"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "q7340 simulator: state file " + path + ": cannot write: Is a directory\n");
  EXPECT_EQ(module.flash().segment[1], payloadFind("vxiga.hex")->revision);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
