// The few calls the simulator's VISA library answers without a round trip
// to the mainframe process, where the answer is known for certain:
//
// - the block-move increments (VI_ATTR_SRC_INCREMENT, VI_ATTR_DEST_INCREMENT)
//   of a session whose value the client has seen: a read gives that value,
//   and a write of 0 or 1 succeeds and travels to the mainframe ahead of the
//   next call that goes there, so that every move meets the increment the
//   program set;
// - 16-bit peeks of the module's two count registers while only the drain
//   can change them (sim/module/count_forecast.h): the mainframe hands the
//   forecast with an answer, and it holds until the client's next call to
//   the mainframe, for a few milliseconds at most and never past the moment
//   a reply is due.
//
// A program pushing a request polls the FIFO counts between block moves;
// those polls and the increments around each move were nearly all of its
// round trips. The mainframe allows these answers only when it neither
// traces calls nor injects faults at the VISA boundary, and hands a forecast
// only to its one client while no lock is held, so that no other access can
// come between.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "sim/crate_messages.h"
#include "sim/module/count_forecast.h"

namespace sim {

// How long a forecast holds at most: a program's sleep between polls and a
// little more, so that whatever happens to the module is seen soon.
constexpr double FORECAST_SECONDS = 0.003;

// A forecast as it travels in CrateAnswer::forecast.
struct CountsForecast {
  uint64_t session = 0;
  uint64_t incomingAddress = 0;  // the count registers in the session's window
  uint64_t outgoingAddress = 0;
  double until = 0;              // the module's clock: it holds before then
  module::CountForecast counts;
};
std::vector<uint64_t> encodeForecast(const CountsForecast& forecast);
std::optional<CountsForecast> decodeForecast(const std::vector<uint64_t>& numbers);

class CrateShortcuts {
 public:
  // Whether the mainframe allows them (its hello's answer); off by default.
  void allow(bool allowed);

  // Answers the call here when the answer is known at time `now`; false
  // when it must go to the mainframe.
  bool answer(const CrateCall& call, double now, CrateAnswer* answer);
  // The increments answered here and not yet sent, taken for the next call.
  std::vector<uint64_t> takeDeferred();
  // Learns from a call that went to the mainframe and its answer.
  void learn(const CrateCall& call, const CrateAnswer& answer);

 private:
  bool allowed_ = false;
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> increments_;  // (session, attribute)
  std::vector<uint64_t> deferred_;
  std::optional<CountsForecast> forecast_;
};

}  // namespace sim
