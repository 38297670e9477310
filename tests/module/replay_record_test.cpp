// Reading an exchange record: any valid JSON spelling of the converter's
// lines is the same record, and a line that is not sound is refused with its
// number and what is wrong with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/module/replay.h"
#include "tests/support/test_system.h"

using sim::module::ModuleReplay;
namespace fs = std::filesystem;

namespace {

// This digest goes with each zero-length request in the records below.
const std::string EMPTY_SHA256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// A record as tools/trace_exchanges.py writes it: a reset request at power-up,
// a stray word waiting, an empty request answered after a marker.
const std::string COMPACT =
    "{\"exchanges\":\"q7340 module side\",\"format\":1,\"program\":\"1.0.1.0\",\"library\":"
    "\"libvisa.so\",\"la\":64}\n"
    "{\"t\":0.0,\"status\":\"0x0003\"}\n"
    "{\"t\":0.1,\"raw\":\"fffffffe\"}\n"
    "{\"n\":1,\"t\":0.2,\"request\":\"0x5f\",\"length\":0,\"sha256\":\"" + EMPTY_SHA256 +
    "\",\"body\":\"\"}\n"
    "{\"t\":0.3,\"reply\":\"0x5f\",\"size\":4,\"words\":\"00000000\",\"markers\":1}\n";

// The same record re-serialised by another JSON tool: spaces, other field
// order, an upper-case digest, a blank line.
const std::string SPACED =
    "{ \"la\": 64, \"format\": 1, \"exchanges\": \"q7340 module side\" }\n"
    "{\"status\" : \"0x0003\", \"t\" : 0.0}\n"
    "\n"
    "{ \"raw\": \"fffffffe\" }\n"
    "{ \"sha256\": \"" + [] {
      // The digest is upper-cased, so SPACED expects digests to be read without regard to case.
      std::string upper = EMPTY_SHA256;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return upper;
    }() + "\", \"length\": 0, \"request\": \"0x5f\", \"n\": 1 }\n"
    "\t{ \"markers\": 1, \"words\": \"00000000\", \"reply\": \"0x5F\" }  \n";

class ReplayRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary directory, which TearDown removes.
    directory = test_system::makeTemporaryDirectory("q7340-record");
  }
  void TearDown() override {
    std::error_code ignored;
    // An error_code is passed so a failed removal does not throw out of TearDown.
    fs::remove_all(directory, ignored);
  }
  // The text is written to the same file on every call, and its path is kept so that error
  // messages can be compared with it. The file is binary, so no line endings are translated.
  std::shared_ptr<ModuleReplay> load(const std::string& text, std::string* error) {
    path = (directory / "record").string();
    std::ofstream(path, std::ios::binary) << text;
    return ModuleReplay::load(path, error);
  }
  fs::path directory;
  std::string path;
};

TEST_F(ReplayRecord, AnyValidJsonSpellingIsTheSameRecord) {
  // SPACED has no "t", "size", "program" or "library" fields, and its reply tag is "0x5F". Both
  // texts must still give the same record, so those fields are optional and tags are read without
  // regard to case.
  for (const std::string& text : {COMPACT, SPACED}) {
    SCOPED_TRACE(text);
    std::string error;
    auto replay = load(text, &error);
    ASSERT_NE(replay, nullptr) << error;
    EXPECT_EQ(replay->logicalAddress(), 64);
    EXPECT_TRUE(replay->resetRequestAtPowerUp());
    EXPECT_EQ(replay->powerUpWords(), std::vector<uint32_t>{0xFFFFFFFEu});
    ASSERT_EQ(replay->exchangeCount(), 1u);
    sim::module::Frame empty{0x5F, {}};
    // The answer is looked up by frame contents: tag 0x5F with an empty body matches the recorded
    // request of length 0.
    ModuleReplay::Answer answer = replay->answer(empty);
    // Answering the single recorded exchange must not stop the replay.
    EXPECT_FALSE(replay->stopped());
    EXPECT_EQ(answer.words, (std::vector<uint32_t>{1, 4, 0x5F, 0}));
  }
}

TEST_F(ReplayRecord, ALineThatIsNotSoundIsNamed) {
  const std::string header = "{\"exchanges\":\"q7340 module side\",\"format\":1,\"la\":128}\n";
  const std::string request = "{\"request\":\"0x5f\",\"length\":0,\"sha256\":\"" + EMPTY_SHA256 +
                              "\"}\n";
  struct Case {
    const char* what;
    std::string text;
    std::string reason;  // after "line N: "
  } cases[] = {
      {"not JSON", header + "{\"status\":\"0x0001\"\n", "line 2: not JSON"},
      {"an array", header + "[]\n", "line 2: not a JSON object"},
      {"null", "null\n", "line 1: not a JSON object"},
      {"another file's header", "{\"trace\":\"q7340romupdate VISA calls\"}\n",
       "line 1: not an exchange record"},
      {"another format", "{\"exchanges\":\"q7340 module side\",\"format\":2}\n",
       "line 1: not of format 1"},
      {"a format as text", "{\"exchanges\":\"q7340 module side\",\"format\":\"1\"}\n",
       "line 1: not of format 1"},
      {"a tag as a number", header + "{\"request\":95,\"length\":0,\"sha256\":\"" +
       EMPTY_SHA256 + "\"}\n", "line 2: request tag is not hexadecimal"},
      {"a tag beyond 32 bits", header + "{\"request\":\"0x1000000000\",\"length\":0}\n",
       "line 2: request tag is not hexadecimal"},
      {"a negative length", header + "{\"request\":\"0x5f\",\"length\":-4}\n",
       "line 2: request without a length"},
      {"a length of 1e2", header + "{\"request\":\"0x5f\",\"length\":1e2}\n",
       "line 2: request without a length"},
      {"a short digest", header + "{\"request\":\"0x5f\",\"length\":0,\"sha256\":\"e3b0\"}\n",
       "line 2: request without a sha256"},
      {"reply words cut", header + request + "{\"reply\":\"0x5f\",\"words\":\"0000\"}\n",
       "line 3: reply words are not whole hexadecimal words"},
      {"reply words with a sign", header + request + "{\"reply\":\"0x5f\",\"words\":\"-0000001\"}\n",
       "line 3: reply words are not whole hexadecimal words"},
      {"markers beyond reason", header + request +
       "{\"reply\":\"0x5f\",\"words\":\"\",\"markers\":4294967296}\n",
       "line 3: markers is not a count from 0 to 65536"},
      {"raw as a number", header + "{\"raw\":12}\n", "line 2: raw words are not hexadecimal"},
      {"a status without 0x", header + "{\"status\":\"1\"}\n", "line 2: status is not hexadecimal"},
      {"none of the kinds", header + "{\"n\":3}\n",
       "line 2: neither request, reply, raw nor status"},
      {"nothing", "", "line 1: no header line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    // Each case must be refused as a whole, with no partial record returned.
    EXPECT_EQ(load(c.text, &error), nullptr);
    // Every reason is prefixed with "replay file", the path and a colon.
    EXPECT_EQ(error, "replay file " + path + ": " + c.reason);
  }
}

// What is not a record file is refused by what it is, before a byte is read:
// a FIFO would hang the start, a huge file fill the memory.
TEST_F(ReplayRecord, OnlyARegularFileOfASaneSizeIsRead) {
  fs::path scratch = directory / "kinds";
  fs::create_directories(scratch);
  // Its size is 64 MiB plus one byte (67108865), which is exactly one byte past the limit named in
  // the reason.
  fs::path huge = scratch / "huge.jsonl";
  std::ofstream(huge).close();
  fs::resize_file(huge, (64u << 20) + 1);  // sparse: nothing is written
  struct Case {
    fs::path file;
    std::string reason;
  };
  // The scratch directory itself is the case for a path that is not a regular file.
  std::vector<Case> cases = {{scratch, "not a regular file"}, {huge, "larger than 64 MiB"}};
#ifndef _WIN32
  // FIFOs come only from mkfifo, so that case is added only outside Windows.
  fs::path fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, "not a regular file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    std::string error;
    // ModuleReplay::load is called directly here, because the fixture's load would overwrite the
    // record file instead of reading these paths.
    EXPECT_EQ(ModuleReplay::load(c.file.string(), &error), nullptr);
    EXPECT_EQ(error, "replay file " + c.file.string() + ": " + c.reason);
  }
}

}  // namespace
