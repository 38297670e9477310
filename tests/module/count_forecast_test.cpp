// The forecast of the 16-bit channel's counts: while the module holds part of
// a request and owes nothing, the counts a forecast gives at any later moment
// are those the registers read then; whenever something besides the drain
// could change them, there is no forecast.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/clock.h"
#include "sim/module/q7340_module.h"
#include "tests/module/module_driver.h"

using sim::module::CountForecast;
using sim::module::ModuleConfig;
using sim::module::Q7340Module;

namespace {

class CountForecastTest : public ::testing::Test {
 protected:
  void SetUp() override { clockUseVirtual(); }

  // Host writes of a frame's first transfers: the size word announcing
  // `payloadBytes`, the tag, then `payloadUnits` 16-bit transfers.
  static void startFrame(Q7340Module& module, uint32_t payloadBytes, int payloadUnits,
                         uint16_t tag = 0x7B) {
    module.write16(Q7340Module::REG_FIFO16, static_cast<uint16_t>(payloadBytes >> 16));
    module.write16(Q7340Module::REG_FIFO16, static_cast<uint16_t>(payloadBytes));
    module.write16(Q7340Module::REG_FIFO16, 0);
    module.write16(Q7340Module::REG_FIFO16, tag);
    for (int i = 0; i < payloadUnits; ++i) module.write16(Q7340Module::REG_FIFO16, 0x5A5A);
  }
  ModuleConfig config;
};

TEST_F(CountForecastTest, ForecastCountsAreTheRegistersAtEveryLaterMoment) {
  for (double rate : {2.0e6, 1024.0, 0.0}) {
    SCOPED_TRACE(rate);
    config.drainRate = rate;
    Q7340Module module(config);
    startFrame(module, 1 << 20, 400);
    clockCharge(0.0000237);  // part of a transfer's drain time left as credit
    std::optional<CountForecast> forecast = module.countForecast();
    ASSERT_TRUE(forecast.has_value());
    // Moments off the drain's unit boundaries, over the whole emptying.
    for (double step : {0.0000013, 0.00003, 0.0001, 0.0003, 0.05, 2.0}) {
      clockCharge(step);
      EXPECT_EQ(forecast->incomingAt(elapsedSeconds()), module.read16(Q7340Module::REG_IN16_COUNT));
      EXPECT_EQ(forecast->outgoingUnits, module.read16(Q7340Module::REG_OUT16_COUNT));
    }
  }
}

TEST_F(CountForecastTest, NoForecastWhileAnythingButTheDrainCanChangeTheCounts) {
  struct Case {
    const char* what;
    std::function<void(ModuleConfig&)> configure;
    std::function<void(Q7340Module&)> act;
  };
  const std::vector<Case> cases = {
      {"the FIFO holds the rest of the request", [](ModuleConfig&) {},
       [](Q7340Module& m) { startFrame(m, 64, 32); }},
      {"the FIFO holds a whole empty request", [](ModuleConfig&) {},
       [](Q7340Module& m) { startFrame(m, 0, 0); }},
      {"a size word the module drops waits, then more", [](ModuleConfig& c) { c.drainRate = 0; },
       [](Q7340Module& m) {
         for (uint16_t unit : {0xFFFF, 0xFFFF, 0, 0}) m.write16(Q7340Module::REG_FIFO16, unit);
       }},
      {"the module is booting", [](ModuleConfig&) {}, [](Q7340Module& m) { m.reboot(); }},
      {"the reset handshake runs", [](ModuleConfig&) {},
       [](Q7340Module& m) { m.write16(Q7340Module::REG_STATUS, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleConfig configured = config;
    c.configure(configured);
    Q7340Module module(configured);
    c.act(module);
    EXPECT_FALSE(module.countForecast().has_value());
  }
}

// Programming: the drain stands still until the function ends, and the
// forecast holds until its answer is due.
TEST_F(CountForecastTest, WhileTheModuleProgramsTheDrainWaitsAndTheAnswerEndsTheForecast) {
  config.programTime = 1.0;
  Q7340Module module(config);
  module_test::ModuleDriver driver(module);
  driver.loadLibraries();
  ASSERT_EQ(driver.putCarried("vxiga.hex"), 0);
  module_test::Body command;
  command.text("q7340FlashProgVxiga");
  ASSERT_TRUE(driver.writeFrame(0x77, command.words()));
  clockCharge(0.01);  // taken: programming for a second
  startFrame(module, 1 << 20, 400);
  const double programmingEnds = elapsedSeconds() + 0.99;
  std::optional<CountForecast> forecast = module.countForecast();
  ASSERT_TRUE(forecast.has_value());
  EXPECT_NEAR(forecast->changesAt, programmingEnds + config.replyLatency, 0.001);
  for (double at : {0.5, 0.99 + 0.0000013, 0.99 + 0.0000371, 0.99 + 0.0001}) {
    clockCharge(programmingEnds - 0.99 + at - elapsedSeconds());
    EXPECT_EQ(forecast->incomingAt(elapsedSeconds()), module.read16(Q7340Module::REG_IN16_COUNT))
        << at;
    EXPECT_EQ(module.read16(Q7340Module::REG_OUT16_COUNT), 0) << at;
  }
  clockCharge(forecast->changesAt + 0.0000001 - elapsedSeconds());
  EXPECT_EQ(module.read16(Q7340Module::REG_OUT16_COUNT), 6);
}

TEST_F(CountForecastTest, AReplyInTheOutgoingFifoStaysUntilTheHostReadsIt) {
  Q7340Module module(config);
  module.queueFrame16(0x5F, {0});
  std::optional<CountForecast> forecast = module.countForecast();
  ASSERT_TRUE(forecast.has_value());
  clockCharge(1);
  EXPECT_EQ(forecast->outgoingUnits, 6u);
  EXPECT_EQ(module.read16(Q7340Module::REG_OUT16_COUNT), 6);
  EXPECT_EQ(forecast->incomingAt(elapsedSeconds()), 0u);
}

}  // namespace
