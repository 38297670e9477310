// The operator's output files: what may be replaced and what is a standard
// stream, links followed only as the kernel follows them in shared
// directories, the replacement landing where the path led at the start
// whatever was swapped in since, and a trace cut after its last whole line
// on a full file system. Nodes and file systems are made in a temporary
// directory.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/console.h"
#include "driver/file_replace.h"

namespace {

namespace fs = std::filesystem;

// An owner other than the caller for the links of a shared directory.
constexpr uid_t NOBODY = 65534;

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "q7340-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    if (mounted) umount2(mounted->c_str(), MNT_DETACH);
    fs::remove_all(directory);
  }

  std::string contents(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  size_t entries(const fs::path& path) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
  }
  // A directory as /tmp is: sticky and world-writable.
  fs::path sharedDirectory() {
    fs::path shared = directory / "shared";
    fs::create_directory(shared);
    chmod(shared.c_str(), 01777);
    return shared;
  }

  fs::path directory;
  std::optional<std::string> mounted;
};

TEST_F(FileReplace, WhatMayBeReplacedAndWhatIsRefused) {
  std::ofstream(directory / "regular") << "old";
  fs::create_directory(directory / "directory");
  ASSERT_EQ(mkfifo((directory / "fifo").c_str(), 0644), 0);
  fs::create_symlink("regular", directory / "link");
  fs::create_symlink("fifo", directory / "link-to-fifo");
  fs::create_symlink("nothing", directory / "dangling");
  fs::create_symlink("directory", directory / "link-to-directory");
  fs::path shared = sharedDirectory();
  fs::create_symlink(directory / "regular", shared / "own-link");
  fs::create_symlink(directory / "regular", shared / "foreign-link");
  fs::create_symlink(directory / "shared", directory / "link-to-shared");
  bool foreign = lchown((shared / "foreign-link").c_str(), NOBODY, NOBODY) == 0;
  struct Case {
    std::string path;
    int32_t result;
    std::string why;
  };
  std::vector<Case> cases = {
      {"regular", 0, ""},
      {"new.json", 0, ""},
      {"link", 0, ""},
      {"link-to-directory/new.json", 0, ""},
      {"./directory/../regular", 0, ""},
      {"shared/own-link", 0, ""},
      {"directory", -1, "a directory, not a regular file"},
      {"directory/", -1, "a directory, not a regular file"},
      {"directory/..", -1, "a directory, not a regular file"},
      {"fifo", -1, "a FIFO, not a regular file"},
      {"link-to-fifo", -1, "a FIFO, not a regular file"},
      {"dangling", -1, "a symbolic link to nothing"},
      {"missing/new.json", -1, "No such file or directory"},
      {"regular/new.json", -1, "Not a directory"},
  };
  if (foreign) {
    cases.push_back({"shared/foreign-link", -1,
                     "a symbolic link of another user in a shared directory"});
    cases.push_back({"link-to-shared/foreign-link", -1,
                     "a symbolic link of another user in a shared directory"});
  }
  for (const Case& c : cases) {
    char why[128] = "";
    OutputTarget target;
    std::string path = (directory / c.path).string();
    EXPECT_EQ(fileReplaceCheck(path.c_str(), &target, why, sizeof why), c.result) << c.path;
    EXPECT_EQ(std::string(why), c.why) << c.path;
    EXPECT_EQ(target.stream, 0) << c.path;
    outputTargetRelease(&target);
  }
  char why[128] = "";
  OutputTarget target;
  EXPECT_EQ(fileReplaceCheck("", &target, why, sizeof why), -1);
  EXPECT_EQ(std::string(why), "no file named");
  EXPECT_EQ(fileReplaceCheck(nullptr, &target, why, sizeof why), -1);
  if (!foreign) GTEST_SKIP() << "no link of another user could be made here (lchown needs root)";
}

// The program's standard output and error, by any of their names or as the
// same file, are streams to append to, and report and trace there are the
// same file.
TEST_F(FileReplace, TheProgramsOwnStreamsAreStreams) {
  fs::path log = directory / "log";
  FILE* savedOut = consoleOut;
  consoleOut = std::fopen(log.c_str(), "a");
  ASSERT_NE(consoleOut, nullptr);
  std::fputs("earlier line\n", consoleOut);
  std::fflush(consoleOut);
  fs::create_symlink(log, directory / "link-to-log");
  const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/2";
  struct Case {
    std::string path;
    int32_t stream;
  } cases[] = {
      {"/dev/stdout", 1},  {"/dev/fd/1", 1},       {"/proc/self/fd/1", 1},
      {"/dev/stderr", 2},  {"/dev/fd/2", 2},       {self, 2},
      {log.string(), 1},   {(directory / "link-to-log").string(), 1},
  };
  for (const Case& c : cases) {
    char why[128] = "";
    OutputTarget target;
    EXPECT_EQ(fileReplaceCheck(c.path.c_str(), &target, why, sizeof why), 0) << c.path << why;
    EXPECT_EQ(target.stream, c.stream) << c.path;
    outputTargetRelease(&target);
  }
  OutputTarget report, trace;
  char why[128] = "";
  ASSERT_EQ(fileReplaceCheck(log.c_str(), &report, why, sizeof why), 0);
  ASSERT_EQ(fileReplaceAtomically(&report, "{}\n", 3), 0);
  ASSERT_EQ(outputTargetResolve("/dev/stdout", &trace, why, sizeof why), 0);
  EXPECT_TRUE(outputTargetsSame(&report, &trace));
  std::fclose(consoleOut);
  consoleOut = savedOut;
  EXPECT_EQ(contents(log), "earlier line\n{}\n");  // appended, never replaced
}

TEST_F(FileReplace, TwoPathsOfOneFileAreTheSameTarget) {
  fs::create_directory(directory / "d");
  std::ofstream(directory / "d" / "x") << "";
  fs::create_symlink("d", directory / "e");
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"d/x", "e/x", true},       {"d/x", "d/../d/./x", true}, {"d/new", "e/new", true},
      {"d/new", "d/other", false}, {"d/x", "d/new", false},
  };
  for (const Case& c : cases) {
    OutputTarget a, b;
    char why[128] = "";
    ASSERT_EQ(outputTargetResolve((directory / c.a).c_str(), &a, why, sizeof why), 0) << why;
    ASSERT_EQ(outputTargetResolve((directory / c.b).c_str(), &b, why, sizeof why), 0) << why;
    EXPECT_EQ(outputTargetsSame(&a, &b), c.same) << c.a << " " << c.b;
    outputTargetRelease(&a);
    outputTargetRelease(&b);
  }
}

// A link in one directory to a file in another: the file is replaced in its
// own directory, keeps its mode, and the link stays a link.
TEST_F(FileReplace, ALinkedTargetIsReplacedInItsOwnDirectory) {
  fs::create_directory(directory / "reports");
  fs::create_directory(directory / "links");
  fs::path target = directory / "reports" / "module.json";
  std::ofstream(target) << "old";
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  fs::create_symlink(target, directory / "links" / "latest.json");

  OutputTarget resolved;
  char why[128] = "";
  std::string path = (directory / "links" / "latest.json").string();
  ASSERT_EQ(fileReplaceCheck(path.c_str(), &resolved, why, sizeof why), 0) << why;
  ASSERT_EQ(fileReplaceAtomically(&resolved, "new\n", 4), 0);
  outputTargetRelease(&resolved);
  EXPECT_EQ(contents(target), "new\n");
  EXPECT_TRUE(fs::is_symlink(directory / "links" / "latest.json"));
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(directory / "reports"), 1u);
  EXPECT_EQ(entries(directory / "links"), 1u);
}

// What was put at the name after the check is left alone and nothing is
// written through it: a FIFO, a link to a file elsewhere. A directory
// renamed away takes the report with it, not the path's new directory.
TEST_F(FileReplace, WhatIsSwappedInAfterTheCheckRedirectsNothing) {
  fs::path outside = directory / "outside";
  std::ofstream(outside) << "precious";
  for (const char* swapped : {"fifo", "link"}) {
    SCOPED_TRACE(swapped);
    fs::path reports = directory / "reports";
    fs::create_directory(reports);
    fs::path name = reports / "report.json";
    std::ofstream(name) << "old";
    OutputTarget target;
    char why[128] = "";
    ASSERT_EQ(fileReplaceCheck(name.c_str(), &target, why, sizeof why), 0) << why;
    fs::remove(name);
    if (std::string(swapped) == "fifo")
      ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
    else
      fs::create_symlink(outside, name);
    errno = 0;
    EXPECT_EQ(fileReplaceAtomically(&target, "x", 1), -1);
    EXPECT_EQ(errno, EINVAL);
    outputTargetRelease(&target);
    EXPECT_EQ(entries(reports), 1u);
    fs::remove_all(reports);
  }
  EXPECT_EQ(contents(outside), "precious");

  fs::create_directory(directory / "first");
  fs::path path = directory / "first" / "report.json";
  OutputTarget target;
  char why[128] = "";
  ASSERT_EQ(fileReplaceCheck(path.c_str(), &target, why, sizeof why), 0) << why;
  fs::rename(directory / "first", directory / "moved");
  fs::create_directory(directory / "first");
  ASSERT_EQ(fileReplaceAtomically(&target, "{}", 2), 0);
  outputTargetRelease(&target);
  EXPECT_EQ(contents(directory / "moved" / "report.json"), "{}");
  EXPECT_EQ(entries(directory / "first"), 0u);
}

// The trace: a FIFO without a reader is refused at once; on a full file
// system the file ends after its last whole line.
TEST_F(FileReplace, ATraceFileIsCutAfterItsLastWholeLine) {
  OutputTarget target;
  char why[128] = "";
  fs::path fifo = directory / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(fileStreamOpen(fifo.c_str(), &target, why, sizeof why), -1);
  EXPECT_EQ(std::string(why), "no reader");

  fs::path small = directory / "small";
  fs::create_directory(small);
  if (mount("q7340-test", small.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "no tmpfs could be mounted here (mount needs root)";
  mounted = small.string();
  fs::path trace = small / "trace";
  std::ofstream(trace) << "an old trace, emptied on opening\n";
  ASSERT_EQ(fileStreamOpen(trace.c_str(), &target, why, sizeof why), 0) << why;
  const std::string line = std::string(1000, 'x') + "\n";
  int32_t error = 0;
  size_t lines = 0;
  while ((error = fileStreamWrite(&target, line.data(), line.size())) == 0) ++lines;
  EXPECT_EQ(error, ENOSPC);
  EXPECT_EQ(outputTargetRelease(&target), 0);
  std::string written = contents(trace);
  EXPECT_GT(lines, 0u);
  EXPECT_EQ(written.size(), lines * line.size());
}

}  // namespace
