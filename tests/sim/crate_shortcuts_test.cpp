// The calls the simulator's VISA library answers without asking the
// mainframe: only what it learnt for certain, only while the mainframe
// allows it, and the increments it answered as set reach the mainframe
// ahead of the next call.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/crate_shortcuts.h"
#include "vxi/visa.h"

using sim::CrateAnswer;
using sim::CrateCall;
using sim::CrateShortcuts;

namespace {

// Two session handles: OTHER_VI checks that what was learnt for VI never answers a call on another
// session.
constexpr uint64_t VI = 4098, OTHER_VI = 4099;
// The two registers a forecast names: peeks at exactly these, on VI and at width 2, are the only
// ones answered from it, so IN_COUNT + 8 falls to the mainframe.
constexpr uint64_t IN_COUNT = 0x7000E02E, OUT_COUNT = 0x7000E032;

// Packs value into four bytes in host order, the shape an attribute read answers with; tests
// compare the bytes, not a decoded number.
CrateAnswer intAnswer(int32_t value) {
  CrateAnswer answer;
  answer.data.resize(4);
  std::memcpy(answer.data.data(), &value, 4);
  return answer;
}

// The fifth field is passed as absent; the case with absent = 1 is a read into no buffer, which is
// never answered locally.
CrateCall getIncrement(uint64_t vi = VI, uint32_t absent = 0) {
  return {"viGetAttribute", {vi, VI_ATTR_DEST_INCREMENT}, "", {}, absent};
}
CrateCall setIncrement(uint64_t value, uint64_t vi = VI, uint64_t attribute = VI_ATTR_DEST_INCREMENT) {
  return {"viSetAttribute", {vi, attribute, value}};
}
// Width defaults to 2 to match the forecast; a width of 4 on the same address is refused.
CrateCall peek(uint64_t address, uint64_t vi = VI, uint64_t width = 2) {
  return {"peek", {vi, address, width}, "viPeek16"};
}

// A forecast as the mainframe hands it: 400 transfers waiting at t = 10 s,
// draining at 2000 bytes a second (a transfer a millisecond), 6 outgoing.
CrateAnswer withForecast() {
  // Worked numbers: 2000 bytes a second is one 16-bit transfer a millisecond, so at 10.0025 the
  // count is 400 minus 2 whole transfers, 398; until at 10.003 ends the forecast three transfers
  // in.
  sim::CountsForecast forecast;
  forecast.session = VI;
  forecast.incomingAddress = IN_COUNT;
  forecast.outgoingAddress = OUT_COUNT;
  forecast.until = 10.003;
  forecast.counts.incomingUnits = 400;
  forecast.counts.outgoingUnits = 6;
  forecast.counts.drainedUntil = 10.0;
  forecast.counts.rate = 2000;
  CrateAnswer answer;
  answer.forecast = sim::encodeForecast(forecast);
  return answer;
}

class Shortcuts : public ::testing::Test {
 protected:
  // Every test starts with shortcuts permitted; one test turns permission off to show that
  // learning then restores nothing.
  void SetUp() override { shortcuts.allow(true); }
  // Answers at 10.0 by default, the forecast's drainedUntil; true means the call was answered here
  // and answer holds the result.
  bool local(const CrateCall& call, double now = 10.0) { return shortcuts.answer(call, now, &answer); }
  CrateShortcuts shortcuts;
  CrateAnswer answer;
};

TEST_F(Shortcuts, AnIncrementSeenOnceIsAnsweredAndItsSetsTravelWithTheNextCall) {
  EXPECT_FALSE(local(getIncrement()));  // never seen
  shortcuts.learn(getIncrement(), intAnswer(1));
  ASSERT_TRUE(local(getIncrement()));
  EXPECT_EQ(answer.status, VI_SUCCESS);
  EXPECT_EQ(answer.data, intAnswer(1).data);

  // A set answered locally succeeds at once and is queued, and the next local get returns the
  // value set.
  ASSERT_TRUE(local(setIncrement(0)));
  EXPECT_EQ(answer.status, VI_SUCCESS);
  ASSERT_TRUE(local(getIncrement()));
  EXPECT_EQ(answer.data, intAnswer(0).data);
  ASSERT_TRUE(local(setIncrement(1)));
  // takeDeferred yields every queued set as a flat triple of session, attribute and value, in the
  // order they were made, and empties the queue.
  EXPECT_EQ(shortcuts.takeDeferred(),
            (std::vector<uint64_t>{VI, VI_ATTR_DEST_INCREMENT, 0, VI, VI_ATTR_DEST_INCREMENT, 1}));
  EXPECT_TRUE(shortcuts.takeDeferred().empty());
}

TEST_F(Shortcuts, WhatIsNotKnownForCertainGoesToTheMainframe) {
  shortcuts.learn(getIncrement(), intAnswer(1));
  struct Case {
    const char* what;
    CrateCall call;
  };
  const Case cases[] = {
      {"another session's increment", getIncrement(OTHER_VI)},
      {"a read into no buffer", getIncrement(VI, 1)},
      {"a value the attribute does not take", setIncrement(2)},
      {"the other increment, never seen", setIncrement(0, VI, VI_ATTR_SRC_INCREMENT)},
      {"another attribute", setIncrement(0, VI, VI_ATTR_TMO_VALUE)},
      {"a peek without a forecast", peek(IN_COUNT)},
  };
  // None of these is answered, so nothing is deferred either.
  for (const Case& c : cases) EXPECT_FALSE(local(c.call)) << c.what;
  EXPECT_TRUE(shortcuts.takeDeferred().empty());

  // An answer whose status failed teaches nothing, even though it carries data.
  CrateAnswer failed = intAnswer(0);
  failed.status = VI_ERROR_NSUP_ATTR_STATE;
  shortcuts.learn(setIncrement(0, VI, VI_ATTR_SRC_INCREMENT), failed);
  EXPECT_FALSE(local(setIncrement(0, VI, VI_ATTR_SRC_INCREMENT))) << "learnt from a failed set";
}

TEST_F(Shortcuts, AClosedSessionAndAMainframeThatForbidsThemEndEveryShortcut) {
  shortcuts.learn(getIncrement(), intAnswer(1));
  // Closing any session, even another one, forgets everything learnt.
  shortcuts.learn({"viClose", {OTHER_VI}}, CrateAnswer{});  // a resource manager, perhaps its own
  EXPECT_FALSE(local(getIncrement()));

  shortcuts.learn(getIncrement(), intAnswer(1));
  shortcuts.learn({"moveOut", {VI}}, withForecast());
  // Once forbidden, the same answers learnt again bring back neither the increment nor the
  // forecast.
  shortcuts.allow(false);
  shortcuts.learn(getIncrement(), intAnswer(1));
  shortcuts.learn({"moveOut", {VI}}, withForecast());
  EXPECT_FALSE(local(getIncrement()));
  EXPECT_FALSE(local(peek(IN_COUNT)));
}

TEST_F(Shortcuts, ForecastCountsHoldUntilTheNextCallOrTheirTime) {
  shortcuts.learn({"moveOut", {VI}}, withForecast());
  // Half a millisecond is less than one whole transfer, so the count is still 400.
  ASSERT_TRUE(local(peek(IN_COUNT), 10.0005));
  EXPECT_EQ(answer.values, std::vector<uint64_t>{400});
  ASSERT_TRUE(local(peek(IN_COUNT), 10.0025));  // 2.5 ms: two transfers drained
  EXPECT_EQ(answer.values, std::vector<uint64_t>{398});
  ASSERT_TRUE(local(peek(OUT_COUNT), 10.0025));
  EXPECT_EQ(answer.values, std::vector<uint64_t>{6});

  // 10.0031 lies past until, 10.003.
  EXPECT_FALSE(local(peek(IN_COUNT), 10.0031)) << "past its time";
  EXPECT_FALSE(local(peek(IN_COUNT, OTHER_VI), 10.001)) << "another session";
  EXPECT_FALSE(local(peek(IN_COUNT, VI, 4), 10.001)) << "another width";
  EXPECT_FALSE(local(peek(IN_COUNT + 8), 10.001)) << "another register";

  // Any later answer carrying no forecast ends the current one.
  shortcuts.learn(peek(0x7000E004), CrateAnswer{});  // an answer without one ends it
  EXPECT_FALSE(local(peek(IN_COUNT), 10.001));
}

TEST(CrateMessages, DeferredSetsAndForecastsCrossWhole) {
  CrateCall call = setIncrement(1);
  call.deferredSets = {VI, VI_ATTR_DEST_INCREMENT, 0};
  CrateCall readCall;
  std::vector<uint8_t> bytes = sim::encode(call);
  // Decode takes the body without the first four bytes encode writes.
  ASSERT_TRUE(sim::decode(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()), &readCall));
  EXPECT_EQ(readCall.deferredSets, call.deferredSets);

  CrateAnswer answer = withForecast(), readAnswer;
  bytes = sim::encode(answer);
  ASSERT_TRUE(sim::decode(std::vector<uint8_t>(bytes.begin() + 4, bytes.end()), &readAnswer));
  std::optional<sim::CountsForecast> forecast = sim::decodeForecast(readAnswer.forecast);
  ASSERT_TRUE(forecast.has_value());
  // The forecast survives the round trip whole: the same 398 as computed locally.
  EXPECT_EQ(forecast->counts.incomingAt(10.0025), 398u);
  EXPECT_EQ(forecast->until, 10.003);
}

}  // namespace
