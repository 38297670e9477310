// Host files that are pipes: a download reads no further than its block keeps
// room for, whatever the pipe gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/msg/download_fixture.h"

namespace {

// A host file that gives more bytes than its status said (a pipe, or a file
// that grew in between) is read only as far as the block keeps room for the
// padding; a file that holds more is not read to its end.
struct GrownFileCase {
  const char* what;
  std::string content;  // what the pipe gives; its status says 0 bytes
  bool sent;
};
void PrintTo(const GrownFileCase& c, std::ostream* os) { *os << c.what; }


class GrownFileTest : public MsgTest, public ::testing::WithParamInterface<GrownFileCase> {};

TEST_P(GrownFileTest, BodyStaysWithinItsBlock) {
  start();
  std::signal(SIGPIPE, SIG_IGN);
  HostFiles files;
  std::string path = files.directory() + "/grows.out";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string& content = GetParam().content;
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd >= 0) {
      if (::write(fd, content.data(), content.size()) < 0) {
        // the reader went away early: the test judges what it read
      }
      close(fd);
    }
  });
  // "mod" and "go": a block of 35 bytes, 19 of them the header.
  int32_t result = q7340MsgDnldGo(channel, path.c_str(), "mod", "go", 0, 0);
  writer.join();
  if (GetParam().sent) {
    EXPECT_EQ(result, -5);  // not an object the module can load
    EXPECT_EQ(onlySent().body, padded(downloadHeader(0, 0, "mod", "go") + content));
    EXPECT_EQ(err->text(), "");
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err->text(), "q7340MsgDnldGo: ERROR reading target file\n");
    EXPECT_TRUE(sent().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, GrownFileTest,
    ::testing::Values(GrownFileCase{"TwelveBytes", "0123456789AB", true},
                      GrownFileCase{"FifteenBytes", "0123456789ABCDE", false},
                      GrownFileCase{"SixteenBytes", "0123456789ABCDEF", false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
