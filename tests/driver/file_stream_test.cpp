// What the VISA trace may be written to: a file, a pipe, the null device or
// the console, never a disk (a block device made with mknod is the
// end-to-end suite's case: it needs root).
#include <gtest/gtest.h>

#include <string>

#include "driver/file_replace.h"
#include "tests/support/test_system.h"

namespace {

struct StreamCase {
  const char* path;
  int32_t result;
  std::string why;
};

TEST(FileStream, OnlyADiskIsRefused) {
  const std::string file = (test_system::processDirectory() / "trace.jsonl").string();
  const StreamCase cases[] = {
      {file.c_str(), 0, ""},
#ifdef _WIN32
      {"NUL", 0, ""},
      {"\\\\.\\PhysicalDrive0", -1, "a device, which the trace would overwrite"},
      {"//./C:", -1, "a device, which the trace would overwrite"},
#endif
  };
  for (const StreamCase& c : cases) {
    char why[160] = "";
    OutputTarget target;
    EXPECT_EQ(fileStreamOpen(c.path, &target, why, sizeof why), c.result) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    outputTargetRelease(&target);
  }
#ifdef _WIN32
  // The console opens only where the process has one (not under a test
  // runner without one); it is never taken for a disk.
  char why[160] = "";
  OutputTarget console;
  if (fileStreamOpen("CON", &console, why, sizeof why) != 0) {
    EXPECT_NE(std::string(why), "a device, which the trace would overwrite");
  }
  outputTargetRelease(&console);
#endif
}

}  // namespace
