// Channel start and lifecycle: the drain, the table of channels, the kinds,
// the wait for the module's ready bit (the channels over a descriptor are in
// stream_posix_test.cpp).
#include <algorithm>

#include "tests/lwf/channel_fixture.h"

namespace {

// Counts the occupied slots in the global channel table.
int registeredChannels() {
  return static_cast<int>(std::count_if(std::begin(lwfChannels), std::end(lwfChannels),
                                        [](LwfChannel* slot) { return slot != nullptr; }));
}

// The simulated VXI is built without start() so that a 12008-byte frame is waiting when lwf_init
// runs; the init drains it, leaving the cache empty.
TEST_F(ChannelTest, DrainDropsWhatTheModuleQueuedBeforeTheStart) {
  vxi = std::make_unique<SimulatedVxi>();
  vxi->module->queueFrame16(0x11, std::vector<uint32_t>(3000, 0xAAAAAAAA));
  ASSERT_EQ(lwf_init(vxi->device, 128, LWF_CMD, nullptr, &channel), 0);
  EXPECT_EQ(channel->cacheBytesAvail, 0);

  // The drain ends on the count read that found the FIFO empty and two more.
  int lastMove = -1;
  // The index of the last FIFO move marks where to start counting the count-register reads that
  // end the drain.
  for (size_t i = 0; i < vxi->mainframe.log.size(); ++i)
    if (vxi->mainframe.log[i].function == "viMoveIn16") lastMove = static_cast<int>(i);
  ASSERT_GE(lastMove, 0);
  EXPECT_EQ(readsOf(LWF_REG_RX16_COUNT, static_cast<size_t>(lastMove)), 3);

  // After the drain, a frame queued later is read normally.
  module().queueFrame16(0x22, {7});
  int32_t tag = 0, size = 0;
  uint32_t word = 0;
  ASSERT_EQ(lwf_read(channel, 4, &tag, &size, &word, 0), 0);
  EXPECT_EQ(tag, 0x22);
  EXPECT_EQ(word, 7u);
}

// start() made one channel, so the loop adds LWF_MAX_CHANNELS - 1 more to fill the table.
TEST_F(ChannelTest, TheTableHoldsSixtyFourChannels) {
  start();
  std::vector<LwfChannel*> more;
  for (int i = 1; i < LWF_MAX_CHANNELS; ++i) {
    LwfChannel* another = nullptr;
    ASSERT_EQ(lwf_init(vxi->device, 128, LWF_CMD, nullptr, &another), 0);
    EXPECT_NE(another, channel);
    more.push_back(another);
  }
  LwfChannel* refused = nullptr;
  // A full table refuses a further channel and leaves the out pointer null.
  EXPECT_EQ(lwf_init(vxi->device, 128, LWF_CMD, nullptr, &refused), LWF_ERROR);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(registeredChannels(), LWF_MAX_CHANNELS);

  EXPECT_EQ(lwf_free(more.back()), 0);
  more.pop_back();
  EXPECT_EQ(registeredChannels(), LWF_MAX_CHANNELS - 1);
  // Freeing one channel frees a slot that the next init reuses.
  ASSERT_EQ(lwf_init(vxi->device, 128, LWF_CMD, nullptr, &refused), 0);
  more.push_back(refused);
  for (LwfChannel* c : more) lwf_free(c);
  // Only the fixture's own channel remains once the added ones are freed.
  EXPECT_EQ(registeredChannels(), 1);
}

// Each refused kind still costs one AUX16 read and two reads of the 16-bit halves of RX_AVAIL, but
// no slot in the table.
TEST_F(ChannelTest, KindsOtherThanTheRegisterKindsAreRefusedAfterTheStartReads) {
  vxi = std::make_unique<SimulatedVxi>();
  for (int32_t kind : {0, 2, 6, LWF_STREAM}) {
    size_t from = vxi->mainframe.log.size();
    LwfChannel* refused = nullptr;
    EXPECT_EQ(lwf_init(vxi->device, 128, kind, nullptr, &refused), LWF_BAD_KIND) << kind;
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(readsOf(LWF_REG_AUX16, from), 1) << kind;
    EXPECT_EQ(readsOf(LWF_REG_RX_AVAIL, from) + readsOf(LWF_REG_RX_AVAIL + 2, from), 2) << kind;
  }
  EXPECT_EQ(registeredChannels(), 0);
}

TEST_F(ChannelTest, BadArgumentsAreRefusedBeforeAnyAccess) {
  vxi = std::make_unique<SimulatedVxi>();
  LwfChannel* made = nullptr;
  // A null out pointer is refused.
  EXPECT_EQ(lwf_init(vxi->device, 128, LWF_CMD, nullptr, nullptr), LWF_ERROR);
  // A null device is refused.
  EXPECT_EQ(lwf_init(nullptr, 128, LWF_CMD, nullptr, &made), LWF_ERROR);
  // A logical address outside 0 to 255 has no register block in the window.
  for (int32_t la : {-1, 256, 100000}) {
    size_t from = vxi->mainframe.log.size();
    EXPECT_EQ(lwf_init(vxi->device, la, LWF_CMD, nullptr, &made), LWF_ERROR) << la;
    EXPECT_EQ(vxi->mainframe.log.size(), from) << la;
  }
  // Once the window is unmapped, init fails and leaves the out pointer null.
  vxiUnmap(vxi->device);
  EXPECT_EQ(lwf_init(vxi->device, 128, LWF_CMD, nullptr, &made), LWF_ERROR);
  EXPECT_EQ(made, nullptr);
  // Freeing a null channel succeeds as a no-op.
  EXPECT_EQ(lwf_free(nullptr), 0);
}

// Each kind goes through an init and a reset; LWF_RX32_CTL writes 8 to the status register twice
// in all, and the other kinds write it never.
TEST_F(ChannelTest, OnlyKindFourWritesEightToTheControlRegister) {
  vxi = std::make_unique<SimulatedVxi>();
  for (int32_t kind : {LWF_RX32, LWF_RX32_CTL, LWF_TX32}) {
    size_t from = vxi->mainframe.log.size();
    ASSERT_EQ(lwf_init(vxi->device, 128, kind, nullptr, &channel), 0);
    ASSERT_EQ(lwf_reset(channel), 0);
    std::vector<sim::CallRecord> pokes = callsSince(from, "viPoke16");
    size_t eights = static_cast<size_t>(std::count_if(pokes.begin(), pokes.end(), [&](auto& call) {
      return call.args[0] == vxi->busAddress(LWF_REG_STATUS) && call.args[1] == 8;
    }));
    EXPECT_EQ(eights, kind == LWF_RX32_CTL ? 2u : 0u) << kind;
    // No kind issues any other 16-bit poke.
    EXPECT_EQ(pokes.size(), eights) << kind;
    lwf_free(channel);
    channel = nullptr;
  }
}

TEST_F(ChannelTest, ResetDrainsAndEmptiesTheCacheKeepingItsSize) {
  start();
  // The 36008-byte frame grows the cache beyond its starting size.
  module().queueFrame16(0x31, std::vector<uint32_t>(9000, 1));  // grows the cache
  int32_t tag = 0;
  uint8_t sink[4];
  ASSERT_EQ(lwf_read(channel, 4, &tag, nullptr, sink, 0), 0);
  int32_t grownSize = channel->cacheSize;
  module().queueFrame16(0x32, {1, 2});
  module().queueFrame16(0x33, {3});
  // lwf_ready pulls the queued frames into the cache, so the reset has cached data to discard.
  ASSERT_EQ(lwf_ready(channel), 1);
  EXPECT_EQ(lwf_reset(channel), 0);
  EXPECT_EQ(channel->cacheBytesAvail, 0);
  EXPECT_EQ(channel->cacheSize, grownSize);
  // Nothing remains in the FIFO or the cache after the reset.
  EXPECT_EQ(lwf_read(channel, 4, &tag, nullptr, sink, 0), LWF_NOT_YET);
}

// The limit is in seconds: a 20-second boot finishes within 35, and a limit of 3 runs out just
// past 3 seconds.
TEST_F(ChannelTest, WaitReadyPollsTheStatusBitWithinItsLimit) {
  start();
  double before = elapsedSeconds();
  EXPECT_EQ(lwf_wait_ready(channel, 35), 0);  // up: one read, 10 ms and 5 ms of sleep
  EXPECT_NEAR(elapsedSeconds() - before, 0.015, 0.0001);

  // With a 20-second boot the module's ready bit stays clear until the boot ends.
  module().config().bootTime = 20.0;
  module().reboot();
  before = elapsedSeconds();
  EXPECT_EQ(lwf_wait_ready(channel, 35), 0);
  EXPECT_GE(elapsedSeconds() - before, 20.0);
  EXPECT_LT(elapsedSeconds() - before, 20.1);

  // Other bits set do not count: only bit 0 ends the wait.
  vxi->block->pins[LWF_REG_STATUS] = 0xFFFE;
  before = elapsedSeconds();
  // Every bit but bit 0 is set, so the wait runs to its 3-second limit and fails.
  EXPECT_EQ(lwf_wait_ready(channel, 3), LWF_ERROR);
  EXPECT_GT(elapsedSeconds() - before, 3.0);
  EXPECT_LT(elapsedSeconds() - before, 3.02);
}

}  // namespace
