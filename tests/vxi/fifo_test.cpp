// FIFO moves: the increment attribute saved, set to 0 and always restored,
// the half-word exchange of the 16-bit path, and the failure lines.
#include <cinttypes>
#include <string>

#include "tests/sim/test_devices.h"
#include "tests/vxi/fixture.h"

namespace {

// Logical address of the FIFO device; with 64 bytes of A16 per address above 0xC000, its registers
// start at 0xC000 + 64 * 9 = 0xC240.
constexpr int fifoLa = 9;

class FifoTest : public VxiTest {
 protected:
  void SetUp() override {
    VxiTest::SetUp();
    // The mainframe takes ownership of the device, and the raw pointer kept here stays valid as
    // long as the fixture's mainframe does; the tests use it to read what reached the register and
    // to queue what it sends.
    fifo = static_cast<testdev::FifoDevice*>(
        mainframe.attach(fifoLa, std::make_unique<testdev::FifoDevice>()));
    device = openMapped();
    // Taken after openMapped so that logLines(start) holds only the calls a test makes, not the
    // open and map.
    start = mainframe.log.size();
  }
  void* fifoAddress() { return reg(fifoLa, testdev::FifoDevice::fifoOffset); }
  // The bus address as the log's lines print it, in upper-case hex after 0x: 0xC240 plus the FIFO
  // register's offset.
  std::string fifoBus() {
    char text[16];
    snprintf(text, sizeof text, "0x%X", 0xC000 + 64 * fifoLa + testdev::FifoDevice::fifoOffset);
    return text;
  }
  ViInt32 increment(ViAttr attribute) {
    ViInt32 value = -1;
    // Read straight through the session, not through the library, so the check sees the
    // attribute's real state; the -1 start shows up as a mismatch if the read fails.
    EXPECT_EQ(visa().viGetAttribute(device->sess, attribute, &value), 0);
    return value;
  }

  testdev::FifoDevice* fifo = nullptr;
  VxiDevice* device = nullptr;
  size_t start = 0;
};

TEST_F(FifoTest, PokeFifo16MovesHalvesInOrderAndRestoresIncrement) {
  uint32_t words[2] = {0x11112222, 0x33334444};
  // Width 2 and 8 bytes make a move of 8 / 2 = 4 half-words, and the register receives the more
  // significant half of each word first.
  EXPECT_EQ(vxiPokeFifo(device, fifoAddress(), 2, words, 8), 0);
  EXPECT_EQ(fifo->received, (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444}));
  EXPECT_EQ(words[0], 0x11112222u);  // exchanged back
  EXPECT_EQ(words[1], 0x33334444u);
  // The order the library keeps: save the increment, set it to 0, move, then set it back to the
  // value saved, here 1.
  EXPECT_EQ(logLines(start), (std::vector<std::string>{
                                 "viGetAttribute(VI_ATTR_DEST_INCREMENT) = 0",
                                 "viSetAttribute(VI_ATTR_DEST_INCREMENT, 0) = 0",
                                 "viMoveOut16(A16, " + fifoBus() + ", 4) = 0",
                                 "viSetAttribute(VI_ATTR_DEST_INCREMENT, 1) = 0",
                             }));
  EXPECT_EQ(increment(VI_ATTR_DEST_INCREMENT), 1);
  EXPECT_EQ(errorText(), "");
}

TEST_F(FifoTest, PokeFifo32IsOneMoveWithoutExchange) {
  uint32_t words[2] = {0x11112222, 0x33334444};
  // Width 4 moves the same 8 bytes as 8 / 4 = 2 words.
  EXPECT_EQ(vxiPokeFifo(device, fifoAddress(), 4, words, 8), 0);
  EXPECT_EQ(mainframe.calls("viMoveOut32").back().describe(),
            "viMoveOut32(A16, " + fifoBus() + ", 2) = 0");
  // Each D32 write reaches the register as its high half, then its low half.
  EXPECT_EQ(fifo->received, (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444}));
}

TEST_F(FifoTest, PokeFifoKeepsSavedIncrement) {
  // Set to 0 beforehand, so the restore must write back the saved 0 and not a fixed 1; a single
  // 2-byte half also goes through.
  ASSERT_EQ(visa().viSetAttribute(device->sess, VI_ATTR_DEST_INCREMENT, 0), 0);
  uint16_t half = 0x5555;
  EXPECT_EQ(vxiPokeFifo(device, fifoAddress(), 2, &half, 2), 0);
  EXPECT_EQ(increment(VI_ATTR_DEST_INCREMENT), 0);
  EXPECT_EQ(fifo->received, std::vector<uint16_t>{0x5555});
}

TEST_F(FifoTest, PeekFifo16OfSixBytesExchangesOneWord) {
  fifo->toSend = {0xAAAA, 0xBBBB, 0xCCCC};
  uint16_t halves[3] = {};
  // Six bytes hold one whole word and one lone half. Only the pair is exchanged: 0xAAAA, 0xBBBB
  // become 0xBBBB, 0xAAAA, and 0xCCCC stays where it is.
  EXPECT_EQ(vxiPeekFifo(device, fifoAddress(), 2, halves, 6), 0);
  EXPECT_EQ(halves[0], 0xBBBB);
  EXPECT_EQ(halves[1], 0xAAAA);
  EXPECT_EQ(halves[2], 0xCCCC);
  EXPECT_EQ(logLines(start), (std::vector<std::string>{
                                 "viGetAttribute(VI_ATTR_SRC_INCREMENT) = 0",
                                 "viSetAttribute(VI_ATTR_SRC_INCREMENT, 0) = 0",
                                 "viMoveIn16(A16, " + fifoBus() + ", 3) = 0",
                                 "viSetAttribute(VI_ATTR_SRC_INCREMENT, 1) = 0",
                             }));
}

TEST_F(FifoTest, PeekFifo16GivesWordsInHostOrder) {
  fifo->toSend = {0x1111, 0x2222};
  uint32_t word = 0;
  // Halves 0x1111 then 0x2222 arrive, and after the exchange the four bytes read as the single
  // word 0x11112222.
  EXPECT_EQ(vxiPeekFifo(device, fifoAddress(), 2, &word, 4), 0);
  EXPECT_EQ(word, 0x11112222u);  // more significant half came first
}

TEST_F(FifoTest, PeekFifo32FailurePrintsTextAndWholeBufferAddress) {
  mainframe.addFault({.function = "viMoveIn32", .status = VI_ERROR_BERR});
  uint32_t words[2] = {};
  EXPECT_EQ(vxiPeekFifo(device, fifoAddress(), 4, words, 8), VI_ERROR_BERR);
  // Room for both expected lines; the address is printed in lower-case hex through PRIxPTR, as the
  // library prints it.
  char expected[256];
  snprintf(expected, sizeof expected,
           "vxiPeekFifo: error 'Bus error occurred during transfer.' (0xbfff0038)\n"
           "vxiPeekFifo: buf addr 0x%" PRIxPTR ", bytecnt 8\n",
           reinterpret_cast<uintptr_t>(words));
  EXPECT_EQ(errorText(), expected);
  EXPECT_EQ(increment(VI_ATTR_SRC_INCREMENT), 1);  // restored after the failed move
  // The status text is asked of the device's session.
  EXPECT_EQ(mainframe.calls("viStatusDesc").back().session, device->sess);
}

TEST_F(FifoTest, FailedMoveStillRestoresIncrementAndPrintsNothing) {
  // Unlike the 32-bit peek above, a failed 16-bit move prints nothing. The poke still exchanges
  // the caller's buffer back, so the word is unchanged.
  mainframe.addFault({.function = "viMoveOut16", .status = VI_ERROR_BERR});
  uint32_t word = 0x11112222;
  EXPECT_EQ(vxiPokeFifo(device, fifoAddress(), 2, &word, 4), VI_ERROR_BERR);
  EXPECT_EQ(word, 0x11112222u);
  EXPECT_EQ(increment(VI_ATTR_DEST_INCREMENT), 1);
  EXPECT_EQ(errorText(), "");

  mainframe.addFault({.function = "viMoveIn16", .status = VI_ERROR_BERR});
  uint16_t halves[2] = {0x1111, 0x2222};
  EXPECT_EQ(vxiPeekFifo(device, fifoAddress(), 2, halves, 4), VI_ERROR_BERR);
  EXPECT_EQ(halves[0], 0x2222);  // exchanged whether or not the move succeeded
  EXPECT_EQ(increment(VI_ATTR_SRC_INCREMENT), 1);
  EXPECT_EQ(errorText(), "");
}

// The restore is the second viSetAttribute of the attribute.
TEST_F(FifoTest, RestoreFailure) {
  // nth = 2 makes each attribute's second viSetAttribute fail, and for a poke that is the restore
  // after a move that succeeded.
  mainframe.addFault({.function = "viSetAttribute", .attribute = VI_ATTR_DEST_INCREMENT,
                      .status = VI_ERROR_NSUP_ATTR_STATE, .nth = 2});
  mainframe.addFault({.function = "viSetAttribute", .attribute = VI_ATTR_SRC_INCREMENT,
                      .status = VI_ERROR_NSUP_ATTR_STATE, .nth = 2});
  uint32_t word = 0x11112222;
  // The restore's failure becomes the poke's status even though the move succeeded.
  EXPECT_EQ(vxiPokeFifo(device, fifoAddress(), 2, &word, 4), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(errorText(), "viSetAttribute(VI_ATTR_DEST_INCREMENT) restore failed\n");
  // Two halves queued so that the peek's move succeeds.
  fifo->toSend = {1, 2};
  EXPECT_EQ(vxiPeekFifo(device, fifoAddress(), 2, &word, 4), 0);  // the move's status
  EXPECT_EQ(errorText(),
            "viSetAttribute(VI_ATTR_DEST_INCREMENT) restore failed\n"
            "viSetAttribute(VI_ATTR_SRC_INCREMENT) failed\n");
}

// One case of the parameterised failure: whether a poke or a peek runs, which attribute call
// fails, on which attribute, and the one line the library must print.
struct AttributeFault {
  bool poke;
  const char* function;
  ViAttr attribute;
  const char* line;
};

std::string faultName(const AttributeFault& fault) {
  // Adding 2 skips the "vi" prefix, so a poke faulting viGetAttribute is named "PokeGetAttribute";
  // the same name serves PrintTo and the test's suffix.
  return std::string(fault.poke ? "Poke" : "Peek") + (fault.function + 2);
}
// ctest shows the printed parameter in the test's name.
void PrintTo(const AttributeFault& fault, std::ostream* os) { *os << faultName(fault); }

class FifoAttributeFailure : public FifoTest,
                             public ::testing::WithParamInterface<AttributeFault> {};

// The operation stops at the failed attribute call: no move, nothing to restore.
TEST_P(FifoAttributeFailure, StopsBeforeMove) {
  const AttributeFault& c = GetParam();
  mainframe.addFault({.function = c.function, .attribute = c.attribute,
                      .status = VI_ERROR_INV_OBJECT});
  uint32_t word = 0x11112222;
  fifo->toSend = {1, 2};
  int32_t status = c.poke ? vxiPokeFifo(device, fifoAddress(), 2, &word, 4)
                          : vxiPeekFifo(device, fifoAddress(), 2, &word, 4);
  EXPECT_EQ(status, VI_ERROR_INV_OBJECT);
  EXPECT_EQ(errorText(), c.line);
  // Unchanged, so no exchange happened before the failing call.
  EXPECT_EQ(word, 0x11112222u);
  EXPECT_TRUE(mainframe.calls(c.poke ? "viMoveOut16" : "viMoveIn16").empty());
  // A failed set leaves exactly one viSetAttribute, the failed one, and no restore; a failed get
  // leaves none at all.
  bool setFailed = std::string(c.function) == "viSetAttribute";
  EXPECT_EQ(mainframe.calls("viSetAttribute").size(), setFailed ? 1u : 0u);
  // The attribute keeps its default of 1.
  EXPECT_EQ(increment(c.attribute), 1);
}

// Four cases, one for the get and one for the set of each direction: DEST for pokes, SRC for
// peeks.
INSTANTIATE_TEST_SUITE_P(
    Cases, FifoAttributeFailure,
    ::testing::Values(
        AttributeFault{true, "viGetAttribute", VI_ATTR_DEST_INCREMENT,
                       "viGetAttribute(VI_ATTR_DEST_INCREMENT) failed\n"},
        AttributeFault{true, "viSetAttribute", VI_ATTR_DEST_INCREMENT,
                       "viSetAttribute(VI_ATTR_DEST_INCREMENT) failed\n"},
        AttributeFault{false, "viGetAttribute", VI_ATTR_SRC_INCREMENT,
                       "viGetAttribute(VI_ATTR_SRC_INCREMENT) failed\n"},
        AttributeFault{false, "viSetAttribute", VI_ATTR_SRC_INCREMENT,
                       "viSetAttribute(VI_ATTR_SRC_INCREMENT) failed\n"}),
    [](const ::testing::TestParamInfo<AttributeFault>& info) { return faultName(info.param); });

}  // namespace
