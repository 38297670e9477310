// The simulated crate as a process of its own: programs that load the
// simulator's libvisa.so (each a child process here) share one mainframe per
// state file, which outlives them. A host killed mid-request leaves the
// module with that request half received; an exclusive lock of one process
// holds against another until its holder dies; two clients starting at once
// end with one mainframe; a dead mainframe or one of another build is
// replaced. Real time, as the mainframe process runs: waits are bounded
// polls, never asserted durations.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim/crate_endpoint.h"
#include "sim/crate_messages.h"
#include "tests/support/crate_command.h"
#include "vxi/visa.h"

namespace fs = std::filesystem;

namespace {

// The few VISA functions these clients call, from the simulator's library.
struct Visa {
  void* library = dlopen(Q7_CRATE_SIMVISA_DIR "/libvisa.so", RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F get(const char* name) { return reinterpret_cast<F>(dlsym(library, name)); }
  ViStatus (*openDefaultRM)(ViSession*) = get<decltype(openDefaultRM)>("viOpenDefaultRM");
  ViStatus (*open)(ViSession, ViConstRsrc, ViAccessMode, ViUInt32, ViSession*) =
      get<decltype(open)>("viOpen");
  ViStatus (*out16)(ViSession, ViUInt16, ViBusAddress, ViUInt16) = get<decltype(out16)>("viOut16");
  ViStatus (*in16)(ViSession, ViUInt16, ViBusAddress, ViUInt16*) = get<decltype(in16)>("viIn16");
  ViStatus (*lock)(ViSession, ViAccessMode, ViUInt32, ViConstKeyId, ViChar*) =
      get<decltype(lock)>("viLock");
  ViStatus (*getAttribute)(ViObject, ViAttr, void*) = get<decltype(getAttribute)>("viGetAttribute");
  ViStatus (*setAttribute)(ViObject, ViAttr, ViAttrState) =
      get<decltype(setAttribute)>("viSetAttribute");
  ViStatus (*moveOut16)(ViSession, ViUInt16, ViBusAddress, ViBusSize, ViUInt16*) =
      get<decltype(moveOut16)>("viMoveOut16");

  // A session on the module at LA 128.
  ViSession module() {
    ViSession rm = 0, vi = 0;
    EXPECT_EQ(openDefaultRM(&rm), VI_SUCCESS);
    EXPECT_EQ(open(rm, "VXI0::128::INSTR", VI_NULL, 0, &vi), VI_SUCCESS);
    return vi;
  }
};

// A word into the module's 16-bit incoming FIFO (register 0x2C): the more
// significant half first.
void sendWord(Visa& visa, ViSession vi, uint32_t word) {
  visa.out16(vi, VI_A16_SPACE, 0x2C, static_cast<ViUInt16>(word >> 16));
  visa.out16(vi, VI_A16_SPACE, 0x2C, static_cast<ViUInt16>(word));
}

class Crate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "q7340-crate-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    stateFile = directory / "module-state";
    setenv("Q7SIM_STATE_FILE", stateFile.c_str(), 1);
    setenv("Q7SIM_MODULE", "older", 1);
    setenv("Q7SIM_IDLE_SECONDS", "60", 1);
  }
  void TearDown() override {
    crate("stop");
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }

  // q7340-vxisim COMMAND on this test's state file: what it printed.
  std::string crate(const std::string& command) {
    return crateCommand(Q7_CRATE_SIMVISA_DIR, command, stateFile.string());
  }

  // A client process: runs body with the library loaded, tells the test
  // through a pipe, then waits to be killed (or ends when `stay` is false).
  pid_t client(const std::function<void(Visa&)>& body, bool stay = true) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      Visa visa;
      if (visa.library == nullptr) _exit(3);
      body(visa);
      char done = 1;
      if (write(ready[1], &done, 1) != 1) _exit(4);
      while (stay) pause();
      _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    close(ready[1]);
    char done = 0;
    EXPECT_EQ(read(ready[0], &done, 1), 1) << "the client failed before it was ready";
    close(ready[0]);
    return child;
  }

  static void kill9(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }

  fs::path directory, stateFile;
};

TEST_F(Crate, AHostKilledMidRequestLeavesTheRequestHalfReceived) {
  pid_t host = client([](Visa& visa) {
    ViSession vi = visa.module();
    sendWord(visa, vi, 4000);  // a file write of 4000 bytes announced ...
    sendWord(visa, vi, 0x7B);
    for (int i = 0; i < 100; ++i) sendWord(visa, vi, 0x0A0A0A0A);  // ... 400 of them sent
  });
  kill9(host);
  std::string status;
  for (int i = 0; i < 200 && status.find("400 of 4000") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the module drains the FIFO
    status = crate("status");
  }
  EXPECT_NE(status.find("16-bit channel: incoming FIFO 0 of 1024 bytes, outgoing FIFO 0 of 4096 "
                        "bytes; a request with tag 0x7b, 400 of 4000 bytes received"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("mainframe: process"), std::string::npos) << status;

  // Power lost: the half request is gone with the RAM, the flash stays.
  EXPECT_EQ(crate("power-cycle"), "the module lost power and is booting\n");
  status = crate("status");
  EXPECT_NE(status.find(", booting, ready in"), std::string::npos) << status;
  EXPECT_EQ(status.find("a request with tag"), std::string::npos) << status;
  EXPECT_NE(status.find("flash: segment0 100000"), std::string::npos) << status;
}

TEST_F(Crate, AReplyAHostDiedWaitingForWaitsForTheNextSession) {
  pid_t host = client([](Visa& visa) {
    ViSession vi = visa.module();
    sendWord(visa, vi, 0);     // an empty request (tag 0x5F), which the module answers with 0
    sendWord(visa, vi, 0x5F);
  });
  kill9(host);
  // Another process's session finds the answer waiting: size, tag and
  // result word, six 16-bit transfers in the outgoing FIFO (0x32).
  pid_t reader = client(
      [](Visa& visa) {
        ViSession vi = visa.module();
        ViUInt16 waiting = 0;
        for (int i = 0; i < 200 && waiting == 0; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          ASSERT_EQ(visa.in16(vi, VI_A16_SPACE, 0x32, &waiting), VI_SUCCESS);
        }
        EXPECT_EQ(waiting, 6);
      },
      false);
  int status = -1;
  waitpid(reader, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_NE(crate("status").find("outgoing FIFO 12 of 4096 bytes"), std::string::npos) << crate("status");
}

TEST_F(Crate, AnExclusiveLockHoldsAgainstAnotherProcessUntilItsHolderDies) {
  pid_t holder = client([](Visa& visa) {
    EXPECT_EQ(visa.lock(visa.module(), VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  });
  pid_t refused = client(
      [](Visa& visa) {
        ViSession vi = visa.module();
        EXPECT_EQ(visa.lock(vi, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_RSRC_LOCKED);
        EXPECT_EQ(visa.out16(vi, VI_A16_SPACE, 0x2C, 0), VI_ERROR_RSRC_LOCKED);
      },
      false);
  int status = 0;
  waitpid(refused, &status, 0);
  EXPECT_EQ(status, 0);
  kill9(holder);  // its sessions close with it, and the lock goes
  pid_t next = client(
      [](Visa& visa) {
        EXPECT_EQ(visa.lock(visa.module(), VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
      },
      false);
  waitpid(next, &status, 0);
  EXPECT_EQ(status, 0);
}

TEST_F(Crate, TwoClientsStartingAtOnceShareOneMainframe) {
  // Neither finds a mainframe; both start one, and one of the two serves both.
  pid_t first = fork();
  if (first == 0) {
    Visa visa;
    visa.module();
    pause();
  }
  pid_t second = client([](Visa& visa) { visa.module(); });
  std::string status;
  for (int i = 0; i < 500 && status.find("2 other clients") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = crate("status");
  }
  EXPECT_NE(status.find("2 other clients"), std::string::npos) << status;
  kill9(first);
  kill9(second);
}

// The process number status gives, or 0.
pid_t mainframeProcess(const std::string& status) {
  size_t at = status.find("mainframe: process ");
  return at == std::string::npos ? 0 : atoi(status.c_str() + at + 19);
}

TEST_F(Crate, ADeadMainframeIsReplacedAndTheFlashComesFromTheStateFile) {
  setenv("Q7SIM_MODULE", "newer", 1);
  pid_t host = client([](Visa& visa) { visa.module(); }, false);
  waitpid(host, nullptr, 0);
  pid_t dead = mainframeProcess(crate("status"));
  ASSERT_GT(dead, 0);
  kill(dead, SIGKILL);
  for (int i = 0; i < 200 && kill(dead, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(crate("status"), "no mainframe serves " + stateFile.string() + "\n");

  host = client([](Visa& visa) { visa.module(); }, false);
  waitpid(host, nullptr, 0);
  std::string status = crate("status");
  EXPECT_NE(mainframeProcess(status), 0);
  EXPECT_NE(mainframeProcess(status), dead);
  EXPECT_NE(status.find("flash: segment0 120500"), std::string::npos) << status;
}

TEST_F(Crate, AMainframeOfAnotherBuildIsReplacedNotTalkedTo) {
  sim::CrateEndpoint endpoint;
  std::string error;
  ASSERT_TRUE(sim::crateEndpointFor(stateFile.string(), &endpoint, &error)) << error;
  // An earlier build's mainframe: it holds the endpoint, refuses the client's
  // version word and ends.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t old = fork();
  if (old == 0) {
    int lock = open(endpoint.lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    if (fcntl(lock, F_SETLK, &whole) != 0) _exit(1);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", endpoint.socketPath.c_str());
    unlink(address.sun_path);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0)
      _exit(2);
    char done = 1;
    if (write(ready[1], &done, 1) != 1) _exit(3);
    int fd = accept(listener, nullptr, nullptr);
    std::vector<uint8_t> bytes;
    sim::MessageBuffer buffer;
    sim::CrateCall hello;
    if (!sim::receiveMessage(fd, &buffer, &bytes) || !sim::decode(bytes, &hello)) _exit(4);
    sim::CrateAnswer refusal;
    refusal.status = sim::HELLO_REFUSED;
    sim::sendMessage(fd, sim::encode(refusal));
    unlink(address.sun_path);
    _exit(hello.args.at(0) == sim::CRATE_PROTOCOL_VERSION ? 0 : 5);
  }
  char done = 0;
  ASSERT_EQ(read(ready[0], &done, 1), 1);
  pid_t host = client([](Visa& visa) { visa.module(); }, false);
  int status = -1;
  waitpid(host, &status, 0);
  EXPECT_EQ(status, 0);
  waitpid(old, &status, 0);
  EXPECT_EQ(status, 0);  // it read the version word in the first message
  EXPECT_NE(mainframeProcess(crate("status")), 0);
}

TEST_F(Crate, TheProgramsSettingsChooseTheMainframeTheyShare) {
  auto visit = [this] {
    pid_t host = client([](Visa& visa) { visa.module(); }, false);
    waitpid(host, nullptr, 0);
    return mainframeProcess(crate("status"));
  };
  pid_t first = visit();
  ASSERT_NE(first, 0);
  EXPECT_EQ(visit(), first);  // the same settings: the same crate, whatever it holds
  setenv("Q7SIM_BOOT_SECONDS", "7", 1);
  pid_t second = visit();  // others, with nobody else on it: a fresh one
  EXPECT_NE(second, first);
  EXPECT_NE(second, 0);
  unsetenv("Q7SIM_BOOT_SECONDS");
}

// The library answers a block move's increment itself once it knows it; the
// mainframe must still move with the increment the program set, and see
// every set where it traces calls or makes them fail.
TEST_F(Crate, EveryMoveMeetsTheIncrementTheProgramSet) {
  setenv("Q7SIM_DRAIN_BYTES_PER_SECOND", "0", 1);  // the FIFO keeps what it got
  const fs::path trace = directory / "trace";
  struct Case {
    const char* what;
    const char* variable;
    std::string value;
    ViStatus secondSet;   // what the restoring set answers
    ViUInt16 firstWord;   // then the first of four words moved to memory
  };
  const Case cases[] = {
      {"plain", nullptr, "", VI_SUCCESS, 1},
      {"traced", "Q7SIM_TRACE", trace.string(), VI_SUCCESS, 1},
      {"the restoring set fails", "Q7SIM_VISA_FAULT", "viSetAttribute@0x3FFF0041=0xBFFF0015#2",
       VI_ERROR_TMO, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    crate("stop");
    if (c.variable != nullptr) setenv(c.variable, c.value.c_str(), 1);
    pid_t host = client(
        [&c](Visa& visa) {
          ViSession vi = visa.module();
          ViInt32 increment = -1;
          ASSERT_EQ(visa.getAttribute(vi, VI_ATTR_DEST_INCREMENT, &increment), VI_SUCCESS);
          ASSERT_EQ(increment, 1);
          // A request's first 32 words into the FIFO register, all at 0x2C.
          ViUInt16 frame[64] = {0, 4000, 0, 0x7B};
          ASSERT_EQ(visa.setAttribute(vi, VI_ATTR_DEST_INCREMENT, 0), VI_SUCCESS);
          ASSERT_EQ(visa.moveOut16(vi, VI_A16_SPACE, 0x2C, 64, frame), VI_SUCCESS);
          EXPECT_EQ(visa.setAttribute(vi, VI_ATTR_DEST_INCREMENT, 1), c.secondSet);
          ViUInt16 words[4] = {1, 2, 3, 4};
          ASSERT_EQ(visa.moveOut16(vi, VI_A24_SPACE, 0, 4, words), VI_SUCCESS);
          ViUInt16 first = 0;
          ASSERT_EQ(visa.in16(vi, VI_A24_SPACE, 0, &first), VI_SUCCESS);
          EXPECT_EQ(first, c.firstWord);
        },
        false);
    int status = -1;
    waitpid(host, &status, 0);
    EXPECT_EQ(status, 0);
    std::string crateStatus = crate("status");
    EXPECT_NE(crateStatus.find("incoming FIFO 128 of 1024 bytes"), std::string::npos) << crateStatus;
    if (c.variable != nullptr) unsetenv(c.variable);
  }
  std::ifstream file(trace);
  std::string traced((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(traced.find("viSetAttribute(VI_ATTR_DEST_INCREMENT, 0)"), std::string::npos) << traced;
  EXPECT_NE(traced.find("viSetAttribute(VI_ATTR_DEST_INCREMENT, 1)"), std::string::npos) << traced;
}

TEST_F(Crate, AnIdleMainframeEndsByItself) {
  setenv("Q7SIM_IDLE_SECONDS", "0.2", 1);
  pid_t host = client([](Visa& visa) { visa.module(); }, false);
  waitpid(host, nullptr, 0);
  std::string status = crate("status");
  for (int i = 0; i < 500 && mainframeProcess(status) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = crate("status");
  }
  EXPECT_EQ(status, "no mainframe serves " + stateFile.string() + "\n");
}

}  // namespace
