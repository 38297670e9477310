// The channels over a file descriptor (a pipe here): made, never moving
// anything, and closing their descriptor when freed.
#include <fcntl.h>
#include <unistd.h>

#include "tests/lwf/channel_fixture.h"

namespace {

TEST(StreamChannel, DescriptorKindsAreMadeButMoveNothing) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  LwfChannel* channel = nullptr;
  EXPECT_EQ(lwf_init_stream(pipeEnds[0], LWF_STREAM, nullptr, nullptr), LWF_ERROR);
  EXPECT_EQ(lwf_init_stream(0, LWF_STREAM, nullptr, &channel), LWF_ERROR);
  EXPECT_EQ(lwf_init_stream(pipeEnds[0], LWF_STREAM_TX, nullptr, &channel), LWF_BAD_KIND);
  EXPECT_EQ(lwf_init_stream(pipeEnds[0], LWF_CMD, nullptr, &channel), LWF_BAD_KIND);

  ASSERT_EQ(lwf_init_stream(pipeEnds[0], LWF_STREAM, nullptr, &channel), 0);
  EXPECT_EQ(channel->cacheSize, 4096);
  EXPECT_EQ(lwf_write(channel, 1, 5, "hello", 4), LWF_ERROR);  // built, not sent
  uint8_t sink[4];
  EXPECT_EQ(lwf_read(channel, 4, nullptr, nullptr, sink, 0), LWF_NOT_YET);
  EXPECT_EQ(lwfChannelsReady, 0);  // never registered
  EXPECT_EQ(lwf_free(channel), 0);
  EXPECT_EQ(fcntl(pipeEnds[0], F_GETFD), -1);  // the descriptor was closed

  ASSERT_EQ(lwf_init_stream(pipeEnds[1], LWF_STREAM_TX_BARE, nullptr, &channel), 0);
  EXPECT_EQ(channel->cacheSize, 0);
  EXPECT_EQ(lwf_read(channel, 4, nullptr, nullptr, sink, 0), LWF_NO_RECEIVE_SIDE);
  EXPECT_EQ(lwf_free(channel), 0);
}

}  // namespace
