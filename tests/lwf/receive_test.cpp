// Receiving: when frames count as complete, markers, capacities, offsets,
// byte order, cache growth, the pump, and what the host does with payload
// sizes that no exchange produces.
#include <cstdio>
#include <string>

#include "common/console.h"
#include "tests/lwf/channel_fixture.h"
#include "tests/support/stream_capture.h"

namespace {

constexpr int32_t T = 0x5A;

// The count register holds 16-bit elements, so 3 means 6 bytes waiting; below eight bytes the read
// returns LWF_NOT_YET without issuing any viMoveIn16.
TEST_F(ChannelTest, FewerThanEightBytesWaitingAreLeftInTheFifo) {
  start();
  // Only the count pin is set and nothing is queued, so any FIFO move would show up in the call
  // log.
  vxi->block->pins[LWF_REG_RX16_COUNT] = 3;  // 6 bytes
  size_t from = vxi->mainframe.log.size();
  uint8_t sink[4];
  EXPECT_EQ(lwf_read(channel, 4, nullptr, nullptr, sink, 0), LWF_NOT_YET);
  EXPECT_TRUE(callsSince(from, "viMoveIn16").empty());
}

// A header is two 4-byte words, size then tag, so an 8-byte payload makes a 16-byte frame; with 8
// cached and 4 waiting the read neither completes nor fetches.
TEST_F(ChannelTest, AHeaderAloneWaitsForTwelveBytesBeforeTheRestIsAwaited) {
  start();
  uint32_t payload[2] = {};
  int32_t tag = 0, size = 0;
  module().queueWords16({8, T});  // header of an 8-byte payload: 8 bytes cached
  EXPECT_EQ(lwf_read(channel, 8, &tag, &size, payload, 0), LWF_NOT_YET);
  EXPECT_EQ(channel->cacheBytesAvail, 8);
  module().queueWords16({0xA});  // 4 more waiting: too few for an opportunistic read
  EXPECT_EQ(lwf_read(channel, 8, &tag, &size, payload, 0), LWF_NOT_YET);
  EXPECT_EQ(channel->cacheBytesAvail, 8);
  // A second word makes eight bytes waiting, enough to be fetched, so the cache reaches 16 bytes
  // and the frame completes.
  module().queueWords16({0xB});
  EXPECT_EQ(lwf_read(channel, 8, &tag, &size, payload, 0), 0);
  EXPECT_EQ(tag, T);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(payload[1], 0xBu);
}

// A read completes a size-0 frame on its 8-byte header, while a peek needs 12 cached bytes, so
// only a second header behind the first lets the peek succeed.
TEST_F(ChannelTest, AnEmptyPayloadIsReadAtOnceButPeekedOnlyWithTwelveBytesCached) {
  start();
  int32_t tag = 0, size = -1;
  uint8_t sink[4];
  module().queueWords16({0, T});
  // The header alone completes the empty frame here.
  EXPECT_EQ(lwf_read(channel, 4, &tag, &size, sink, 0), 0);
  EXPECT_EQ(size, 0);

  module().queueWords16({0, T + 1});
  const void* payload = nullptr;
  // Only the 8-byte header of T + 1 is cached, short of the 12 a peek needs.
  EXPECT_EQ(lwf_peek(channel, &tag, &size, &payload), LWF_NOT_YET);
  module().queueWords16({0, T + 2});
  ASSERT_EQ(lwf_peek(channel, &tag, &size, &payload), 0);
  EXPECT_EQ(tag, T + 1);
  // Dispose takes off the frame the peek reported, so the next read returns T + 2.
  EXPECT_EQ(lwf_dispose(channel), 0);
  ASSERT_EQ(lwf_read(channel, 4, &tag, &size, sink, 0), 0);
  EXPECT_EQ(tag, T + 2);
  EXPECT_EQ(lwf_dispose(channel), LWF_ERROR);  // nothing left to take off
}

// A leading size word of 1 acts as a marker and lwf_ready removes it before looking for a frame.
TEST_F(ChannelTest, AMarkerAheadOfAFrameIsDropped) {
  start();
  module().queueWords16({1, 8, T, 0xA, 0xB});
  ASSERT_EQ(lwf_ready(channel), 1);
  int32_t before = channel->cacheBytesAvail + 4;  // the ready test dropped the marker
  uint32_t payload[2] = {};
  int32_t tag = 0, size = 0;
  ASSERT_EQ(lwf_read(channel, 8, &tag, &size, payload, 0), 0);
  EXPECT_EQ(tag, T);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(payload[0], 0xAu);
  EXPECT_EQ(payload[1], 0xBu);
  // 20 bytes are 4 for the marker, 8 for the header and 8 for the payload.
  EXPECT_EQ(before - channel->cacheBytesAvail, 20);
}

TEST_F(ChannelTest, TheCapacityCutsTheCopyNotTheFrame) {
  start();
  std::vector<uint32_t> hundred(25);
  // Every byte of word i equals i, so a byte's value names its word in either byte order.
  for (uint32_t i = 0; i < 25; ++i) hundred[i] = 0x01010101u * i;
  module().queueFrame16(T, hundred);
  module().queueFrame16(T + 1, hundred);
  module().queueFrame16(T + 2, {});

  uint8_t destination[100];
  std::fill(std::begin(destination), std::end(destination), 0xEE);
  int32_t tag = 0, size = 0;
  ASSERT_EQ(lwf_read(channel, 64, &tag, &size, destination, 0), 0);
  // The reported size is the capacity, 64, not the 100-byte payload.
  EXPECT_EQ(size, 64);
  EXPECT_EQ(destination[64], 0xEE);

  std::fill(std::begin(destination), std::end(destination), 0xEE);
  // In byte-stream mode a capacity of 63 copies only whole words: 15 words, 60 bytes.
  ASSERT_EQ(lwf_read(channel, 63, &tag, &size, destination, 4), 0);
  EXPECT_EQ(tag, T + 1);
  EXPECT_EQ(size, 63);
  EXPECT_EQ(destination[59], 14);    // word 14's last byte in byte-stream order
  EXPECT_EQ(destination[60], 0xEE);  // 15 whole words only

  // Without a tag destination nothing is copied and the whole size reported.
  module().queueFrame16(T + 3, hundred);
  // The empty frame T + 2 is read normally between the two full frames.
  ASSERT_EQ(lwf_read(channel, 4, &tag, &size, destination, 0), 0);
  EXPECT_EQ(tag, T + 2);
  std::fill(std::begin(destination), std::end(destination), 0xEE);
  ASSERT_EQ(lwf_read(channel, 4, nullptr, &size, destination, 0), 0);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(destination[0], 0xEE);
  // The uncopied frame still leaves the cache entirely.
  EXPECT_EQ(channel->cacheBytesAvail, 0);
}

// The 12-byte payload holds words at offsets 0, 4 and 8; a range is accepted when offset plus
// count stays within 12.
TEST_F(ChannelTest, ReadOffsetCopiesARangeOfThePayload) {
  start();
  module().queueFrame16(T, {0x10, 0x20, 0x30});  // a 12-byte payload
  uint32_t word = 0;
  // Offset 8 plus count 8 is 16, past the 12-byte payload.
  EXPECT_EQ(lwf_readoffset(channel, 8, 8, &word, 0), LWF_BEYOND_PAYLOAD);
  // Counts of 6 and of 0 are refused with LWF_ERROR rather than LWF_BEYOND_PAYLOAD.
  EXPECT_EQ(lwf_readoffset(channel, 6, 0, &word, 0), LWF_ERROR);
  EXPECT_EQ(lwf_readoffset(channel, 0, 0, &word, 0), LWF_ERROR);
  // An offset that would wrap the unsigned sum does not pass the range test.
  EXPECT_EQ(lwf_readoffset(channel, 8, -4, &word, 0), LWF_BEYOND_PAYLOAD);
  // None of the refused calls took the frame off.
  EXPECT_EQ(lwf_ready(channel), 1);  // the frame stayed
  ASSERT_EQ(lwf_readoffset(channel, 4, 8, &word, 0), 0);
  EXPECT_EQ(word, 0x30u);
  // A successful range copy removes the whole frame: 4 bytes at offset 8 reach exactly the end of
  // the payload.
  EXPECT_EQ(channel->cacheBytesAvail, 0);
}

// Four identical frames serve four reads: one dropped, one byte-stream copy, one word-mode copy
// and one peek.
TEST_F(ChannelTest, ByteStreamModeKeepsTheModulesByteOrder) {
  start();
  std::vector<uint32_t> words = bigEndianWords("abcdefgh");
  for (int i = 0; i < 4; ++i) module().queueFrame16(T, words);
  char text[9] = {};
  ASSERT_EQ(lwf_read(channel, 8, nullptr, nullptr, text, 4), 0);  // dropped: no tag out
  int32_t tag = 0;
  ASSERT_EQ(lwf_read(channel, 8, &tag, nullptr, text, 4), 0);
  EXPECT_STREQ(text, "abcdefgh");
  ASSERT_EQ(lwf_read(channel, 8, &tag, nullptr, text, 0), 0);
  // Each 4-byte group is reversed because word mode copies host-order words built from big-endian
  // module words.
  EXPECT_STREQ(text, "dcbahgfe");  // word mode on a little-endian host
  const void* payload = nullptr;
  ASSERT_EQ(lwf_peek(channel, &tag, nullptr, &payload), 0);
  // Peek hands out the cached payload in host word order, the same as word mode.
  EXPECT_EQ(std::string(static_cast<const char*>(payload), 8), "dcbahgfe");
}

// The 36008-byte frame is 9000 words of payload plus the 8-byte header.
TEST_F(ChannelTest, TheCacheGrowsInStepsOfSixteenTimesTheMinimumFreeSpace) {
  start();
  ASSERT_EQ(channel->cacheSize, 16384);
  module().queueFrame16(T, std::vector<uint32_t>(9000, 0x12345678));  // 36008 bytes in all
  uint32_t first = 0;
  int32_t size = 0, tag = 0;
  // A capacity of 4 copies one word, yet the whole frame must pass through the cache.
  ASSERT_EQ(lwf_read(channel, 4, &tag, &size, &first, 0), 0);
  EXPECT_EQ(first, 0x12345678u);
  // 49152 is 3 × 16384, the smallest multiple of the starting size that holds 36008 bytes.
  EXPECT_EQ(channel->cacheSize, 49152);
  module().queueFrame16(T, {1});
  ASSERT_EQ(lwf_read(channel, 4, &tag, &size, &first, 0), 0);
  EXPECT_EQ(channel->cacheSize, 49152);  // it never shrinks
}

// Returning 1 from a handler stops the pump after that frame.
int32_t stopAtOnce(LwfChannel*, int32_t, int32_t, const void*) { return 1; }

// Each queued frame is 8 header bytes plus one 4-byte word, 12 bytes in all.
TEST_F(ChannelTest, ThePumpStopsAfterAHandlerAsksItTo) {
  start();
  for (int i = 0; i < 3; ++i) module().queueFrame16(T + i, {static_cast<uint32_t>(i)});
  ASSERT_EQ(lwf_ready(channel), 1);
  // Without a handler the pump fails at once, leaving the cache as lwf_ready filled it.
  EXPECT_EQ(lwf_pump(channel), LWF_ERROR);  // no handler
  channel->handler = stopAtOnce;
  EXPECT_EQ(lwf_pump(channel), 1);
  // The pump handled one frame, leaving 2 × 12 = 24 bytes.
  EXPECT_EQ(channel->cacheBytesAvail, 24);  // two frames stay cached
}

// A size of 1 is treated as a marker, not a frame, so with nothing behind it the channel is not
// ready.
TEST_F(ChannelTest, PeekAndDisposeSayWhenTheyFindASizeOfOne) {
  start();
  module().queueWords16({1, T});  // a size of 1 with 8 bytes cached: no frame
  ASSERT_EQ(lwf_ready(channel), 0);
  {
    // The capture lives in this block, so it ends before the reset below.
    StreamCapture out(consoleOut);
    EXPECT_EQ(lwf_dispose(channel), LWF_ERROR);
    EXPECT_EQ(out.text(), "DISPOSE: payloadSize= 1\n");
  }
  // Unlike peek below, dispose leaves the cache untouched after reporting the size.
  EXPECT_EQ(channel->cacheBytesAvail, 8);  // nothing taken off

  // Reset empties the cache so the next words start a fresh stream.
  ASSERT_EQ(lwf_reset(channel), 0);
  module().queueWords16({1, 1, T, 0xA});  // behind the marker, a size of 1 again
  StreamCapture out(consoleOut);
  StreamCapture err(consoleErr);
  const void* payload = nullptr;
  EXPECT_EQ(lwf_peek(channel, nullptr, nullptr, &payload), LWF_ERROR);
  EXPECT_EQ(out.text(), "PEEK payload size = 1\n");
  EXPECT_EQ(err.text(), "lwf_peek: bad payload (tag=90, size=1)\n");
  // The peek dropped the marker, met a second size of 1, and emptied the cache.
  EXPECT_EQ(channel->cacheBytesAvail, 0);
}

// Returning 0 lets the pump go on to the next frame.
int32_t countFrames(LwfChannel*, int32_t, int32_t, const void*) { return 0; }

// Three markers of 1 each precede a frame: a 4-byte payload, an empty one and another 4-byte
// payload; the pump drops each marker and hands all three frames on.
TEST_F(ChannelTest, ThePumpDropsAMarkerAheadOfAnyFrame) {
  start();
  channel->handler = countFrames;
  module().queueWords16({1, 4, T, 0xA, 1, 0, T + 1, 1, 4, T + 2, 0xB});
  ASSERT_EQ(lwf_ready(channel), 1);
  EXPECT_EQ(lwf_pump(channel), 3);
  EXPECT_EQ(channel->cacheBytesAvail, 0);
}

// The header announces 6 bytes and one 4-byte word follows, so 12 bytes are cached and 2 are still
// owed.
TEST_F(ChannelTest, AFrameOfPartWordsArrivingInPiecesIsABadPayloadAndTheChannelGoesOn) {
  start();
  module().queueWords16({6, T, 0xA});  // 12 bytes cached, 2 missing
  bool restSent = false;
  vxi->block->onAccess = [&](sim::module::Q7340Module& m) {
    // The hook adds data once only, and only when the module's outgoing count reads zero.
    if (restSent || m.read16(sim::module::Q7340Module::REG_OUT16_COUNT) != 0) return;
    restSent = true;  // the module sends the rest of the frame as a whole word, then a frame
    m.queueWords16({0xB});
    m.queueFrame16(T + 1, {9});
  };
  StreamCapture err(consoleErr);
  uint8_t sink[8];
  EXPECT_EQ(lwf_read(channel, 8, nullptr, nullptr, sink, 0), LWF_ERROR);
  EXPECT_EQ(err.text(), "lwf_read: bad payload (tag=90, size=6)\n");
  // The error empties the cache, and the frame T + 1 that followed is read by the next call.
  EXPECT_EQ(channel->cacheBytesAvail, 0);
  int32_t tag = 0;
  EXPECT_EQ(lwf_read(channel, 8, &tag, nullptr, sink, 0), 0);
  EXPECT_EQ(tag, T + 1);
}

TEST_F(ChannelTest, ACompleteFrameOfPartWordsIsABadPayload) {
  start();
  module().queueWords16({6, T, 0xA, 0xB, 0xC});  // complete, but 6 is no multiple of 4
  StreamCapture err(consoleErr);
  uint8_t sink[8];
  EXPECT_EQ(lwf_read(channel, 8, nullptr, nullptr, sink, 0), LWF_ERROR);
  // The complete part-word frame is discarded, and the next frame is read normally.
  EXPECT_EQ(channel->cacheBytesAvail, 0);
  EXPECT_EQ(err.text(), "lwf_read: bad payload (tag=90, size=6)\n");
  module().queueFrame16(T + 1, {9});
  int32_t tag = 0;
  EXPECT_EQ(lwf_read(channel, 8, &tag, nullptr, sink, 0), 0);
  EXPECT_EQ(tag, T + 1);
}

// Pairs a raw 32-bit size word with the error text it must produce.
struct BadSize {
  uint32_t size;
  const char* expected;
};

// Gives each instance a distinct name from the size in hex, for example Size_FFFFFFF8.
std::string sizeName(const BadSize& bad) {
  char name[24];
  std::snprintf(name, sizeof name, "Size_%08X", bad.size);
  return name;
}
// ctest shows the printed parameter in the test's name.
void PrintTo(const BadSize& bad, std::ostream* os) { *os << sizeName(bad); }

class BadPayloadTest : public ChannelTest, public ::testing::WithParamInterface<BadSize> {};

// The bogus size is followed by three payload words, so a frame of that size can never appear
// complete.
TEST_P(BadPayloadTest, EmptiesTheCacheAndSaysSo) {
  start();
  module().queueWords16({GetParam().size, T, 1, 2, 3});
  StreamCapture err(consoleErr);
  uint8_t sink[8];
  EXPECT_EQ(lwf_read(channel, 8, nullptr, nullptr, sink, 0), LWF_ERROR);
  EXPECT_EQ(channel->cacheBytesAvail, 0);
  // The cache stays at its starting 16384 bytes rather than growing for the bogus size.
  EXPECT_EQ(channel->cacheSize, 16384);  // nothing was allocated for it
  EXPECT_EQ(err.text(), GetParam().expected);
  module().queueFrame16(T + 1, {9});
  int32_t tag = 0;
  EXPECT_EQ(lwf_read(channel, 8, &tag, nullptr, sink, 0), 0);  // the channel goes on
  EXPECT_EQ(tag, T + 1);
}

// Sizes print as signed values: 0xFFFFFFF8 as -8 and 0x80000000 as -2147483648; the last case puts
// LWF_MAX_PAYLOAD + 4 at 16777220.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BadPayloadTest,
    ::testing::Values(BadSize{0xFFFFFFF8u, "lwf_read: bad payload (tag=90, size=-8)\n"},
                      BadSize{0x80000000u, "lwf_read: bad payload (tag=90, size=-2147483648)\n"},
                      BadSize{LWF_MAX_PAYLOAD + 4u, "lwf_read: bad payload (tag=90, size=16777220)\n"}),
    [](const auto& info) { return sizeName(info.param); });

// The pump prints the tag in hex and the size 0xFFFFFFF0 as -16, then adds lines with the cache
// pointers; their values vary, so only the prefixes are checked.
TEST_F(ChannelTest, ThePumpReportsABadPayloadWithTheCacheState) {
  start();
  channel->handler = stopAtOnce;
  module().queueWords16({0xFFFFFFF0u, T, 1, 2});
  StreamCapture err(consoleErr);
  EXPECT_EQ(lwf_pump(channel), LWF_ERROR);
  std::string text = err.text();
  // rfind from position 0 checks that the text begins with the first line.
  EXPECT_EQ(text.rfind("lwf_pump: bad payload (tag=0x5a, size=-16)\n", 0), 0u) << text;
  EXPECT_NE(text.find("\nlwf_pump: bad payload cacheReadPtr=0x"), std::string::npos) << text;
  EXPECT_NE(text.find("\nlwf_pump: bad payload cacheBase=0x"), std::string::npos) << text;
  EXPECT_EQ(channel->cacheBytesAvail, 0);
}

// The header announces 40 payload bytes and 12 arrive, so 8 + 12 = 20 bytes stay cached when the
// 5-second wait runs out.
TEST_F(ChannelTest, AFrameThatStopsHalfwayTimesOutKeepingWhatCame) {
  start();
  channel->rxTimeout = 5.0;
  module().queueWords16({40, T, 1, 2, 3});  // 12 of 40 payload bytes
  uint8_t sink[40];
  double before = elapsedSeconds();
  EXPECT_EQ(lwf_read(channel, 40, nullptr, nullptr, sink, 0), LWF_RECEIVE_TIMEOUT);
  EXPECT_GT(elapsedSeconds() - before, 5.0);
  // The wait ends within 10 ms after the time-out passes.
  EXPECT_LT(elapsedSeconds() - before, 5.01);
  EXPECT_EQ(channel->cacheBytesAvail, 20);
}

// The injected bus error on viMoveIn16 comes back from lwf_read as the same VISA status.
TEST_F(ChannelTest, FifoReadFailuresArePassedOn) {
  start();
  module().queueFrame16(T, {1, 2});
  sim::Fault fault;
  fault.function = "viMoveIn16";
  fault.status = VI_ERROR_BERR;
  vxi->mainframe.addFault(fault);
  uint8_t sink[8];
  EXPECT_EQ(lwf_read(channel, 8, nullptr, nullptr, sink, 0), VI_ERROR_BERR);
}

// A channel of kind LWF_TX32 answers every receive call with LWF_NO_RECEIVE_SIDE, while a null
// channel gets LWF_ERROR.
TEST_F(ChannelTest, ReceivingNeedsAReceivingSide) {
  start({}, LWF_TX32);
  uint8_t sink[8];
  const void* payload = nullptr;
  EXPECT_EQ(lwf_read(channel, 8, nullptr, nullptr, sink, 0), LWF_NO_RECEIVE_SIDE);
  EXPECT_EQ(lwf_readoffset(channel, 4, 0, sink, 0), LWF_NO_RECEIVE_SIDE);
  EXPECT_EQ(lwf_peek(channel, nullptr, nullptr, &payload), LWF_NO_RECEIVE_SIDE);
  EXPECT_EQ(lwf_ready(channel), LWF_NO_RECEIVE_SIDE);
  EXPECT_EQ(lwf_pump(channel), LWF_NO_RECEIVE_SIDE);
  EXPECT_EQ(lwf_read(nullptr, 8, nullptr, nullptr, sink, 0), LWF_ERROR);
}

class ThirtyTwoBitReceive : public ChannelTest, public ::testing::WithParamInterface<bool> {};

// The 32-bit header holds a size of 12 and a tag, followed by three payload words; both module
// modes must yield the same frame.
TEST_P(ThirtyTwoBitReceive, ReadsAtOnceOrInPolledPortions) {
  sim::module::ModuleConfig config;
  config.polledPortions = GetParam();
  start(config, LWF_RX32);
  module().queueWords32({12, T, 0xA, 0xB, 0xC});
  uint32_t payload[3] = {};
  int32_t tag = 0, size = 0;
  ASSERT_EQ(lwf_read(channel, 12, &tag, &size, payload, 0), 0);
  EXPECT_EQ(tag, T);
  EXPECT_EQ(payload[2], 0xCu);
}

// The instances are named AtOnce and Portions after the polling mode.
INSTANTIATE_TEST_SUITE_P(Modes, ThirtyTwoBitReceive, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portions" : "AtOnce"; });

}  // namespace
