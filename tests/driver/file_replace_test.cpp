// Replacing the report file: what may be replaced, and how the replacement
// lands (through symbolic links, in the target's own directory, keeping its
// mode, leaving nothing behind). Nodes are made in a temporary directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "driver/file_replace.h"

namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "q7340-replace-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
  }
  void TearDown() override { fs::remove_all(directory); }

  std::string contents(const fs::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  size_t entries(const fs::path& path) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
  }

  fs::path directory;
};

TEST_F(FileReplace, OnlyARegularFileOrANewOneInAnExistingDirectoryMayBeReplaced) {
  std::ofstream(directory / "regular") << "old";
  fs::create_directory(directory / "directory");
  ASSERT_EQ(mkfifo((directory / "fifo").c_str(), 0644), 0);
  fs::create_symlink("regular", directory / "link");
  fs::create_symlink("fifo", directory / "link-to-fifo");
  fs::create_symlink("nothing", directory / "dangling");
  struct Case {
    std::string path;
    int32_t result;
    std::string why;
  };
  const Case cases[] = {
      {"regular", 0, ""},
      {"new.json", 0, ""},
      {"link", 0, ""},
      {"directory", -1, "a directory, not a regular file"},
      {"fifo", -1, "a FIFO, not a regular file"},
      {"link-to-fifo", -1, "a FIFO, not a regular file"},
      {"dangling", -1, "a symbolic link to nothing"},
      {"missing/new.json", -1, "No such file or directory"},
      {"regular/new.json", -1, "Not a directory"},
  };
  for (const Case& c : cases) {
    char why[128] = "";
    std::string path = (directory / c.path).string();
    EXPECT_EQ(fileReplaceCheck(path.c_str(), why, sizeof why), c.result) << c.path;
    EXPECT_EQ(std::string(why), c.why) << c.path;
  }
  char why[128] = "";
  EXPECT_EQ(fileReplaceCheck("", why, sizeof why), -1);
  EXPECT_EQ(std::string(why), "no file named");
  EXPECT_EQ(fileReplaceCheck(nullptr, why, sizeof why), -1);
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

  std::string path = (directory / "links" / "latest.json").string();
  ASSERT_EQ(fileReplaceAtomically(path.c_str(), "new\n", 4), 0);
  EXPECT_EQ(contents(target), "new\n");
  EXPECT_TRUE(fs::is_symlink(directory / "links" / "latest.json"));
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(directory / "reports"), 1u);
  EXPECT_EQ(entries(directory / "links"), 1u);

  // A new file where none was.
  std::string fresh = (directory / "reports" / "fresh.json").string();
  ASSERT_EQ(fileReplaceAtomically(fresh.c_str(), "{}", 2), 0);
  EXPECT_EQ(contents(fresh), "{}");
}

// What a path names is checked again when the file is written: a FIFO that
// took a report's place meanwhile is left alone.
TEST_F(FileReplace, ANodeThatTookThePlaceIsLeftAlone) {
  fs::path fifo = directory / "report.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  errno = 0;
  EXPECT_EQ(fileReplaceAtomically(fifo.c_str(), "x", 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(entries(directory), 1u);
}

}  // namespace
