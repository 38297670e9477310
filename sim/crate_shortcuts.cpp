// Calls the simulator's VISA library answers itself (crate_shortcuts.h).
#include "sim/crate_shortcuts.h"

#include <algorithm>
#include <cstring>

#include "vxi/visa.h"

namespace sim {
namespace {

bool isIncrement(uint64_t attribute) {
  return attribute == VI_ATTR_SRC_INCREMENT || attribute == VI_ATTR_DEST_INCREMENT;
}

// A missing argument reads as 0, so a short call never indexes past args.
uint64_t arg(const CrateCall& call, size_t i) { return i < call.args.size() ? call.args[i] : 0; }

// bitsOf and doubleOf carry a double through a uint64_t bit for bit, so until, drainedUntil,
// credit and rate come back exactly after encoding.
uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double doubleOf(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

// The order of these ten numbers is the wire format; decodeForecast reads them back by the same
// indices.
std::vector<uint64_t> encodeForecast(const CountsForecast& f) {
  return {f.session,
          f.incomingAddress,
          f.outgoingAddress,
          bitsOf(f.until),
          f.counts.incomingUnits,
          f.counts.outgoingUnits,
          f.counts.unitBytes,
          bitsOf(f.counts.drainedUntil),
          bitsOf(f.counts.credit),
          bitsOf(f.counts.rate)};
}

std::optional<CountsForecast> decodeForecast(const std::vector<uint64_t>& n) {
  // Any other length, an incoming count beyond 32 bits, an outgoing count beyond 16 bits, or a
  // unit size other than 2 or 4 bytes gives no forecast, so such peeks go to the mainframe.
  if (n.size() != 10 || n[4] > UINT32_MAX || n[5] > 0xFFFF || (n[6] != 2 && n[6] != 4))
    return std::nullopt;
  CountsForecast f;
  f.session = n[0];
  f.incomingAddress = n[1];
  f.outgoingAddress = n[2];
  f.until = doubleOf(n[3]);
  f.counts.incomingUnits = static_cast<uint32_t>(n[4]);
  f.counts.outgoingUnits = static_cast<uint32_t>(n[5]);
  f.counts.unitBytes = static_cast<uint32_t>(n[6]);
  f.counts.drainedUntil = doubleOf(n[7]);
  f.counts.credit = doubleOf(n[8]);
  f.counts.rate = doubleOf(n[9]);
  return f;
}

// Changing the permission forgets everything learned, so nothing from before the new hello answer
// is answered here.
void CrateShortcuts::allow(bool allowed) {
  allowed_ = allowed;
  increments_.clear();
  deferred_.clear();
  forecast_.reset();
}

bool CrateShortcuts::answer(const CrateCall& call, double now, CrateAnswer* answer) {
  if (!allowed_) return false;
  // Only a get whose absent field is 0 is answered here; any other goes to the mainframe.
  const bool valueWanted = call.absent == 0;
  if (call.function == "viGetAttribute" && isIncrement(arg(call, 1)) && valueWanted) {
    // Only a value learned from the mainframe is answered; an unseen (session, attribute) pair
    // goes there.
    auto known = increments_.find({arg(call, 0), arg(call, 1)});
    if (known == increments_.end()) return false;
    // The value goes back as four bytes in host order, the shape learn reads from the mainframe's
    // own answer.
    auto value = static_cast<int32_t>(known->second);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    *answer = CrateAnswer{};
    answer->data.assign(bytes, bytes + sizeof value);
    return true;
  }
  // Only the values 0 and 1 are taken here; any other value goes to the mainframe, which decides
  // its status. The set is queued as a (session, attribute, value) triple, the layout
  // applyDeferredSets walks three numbers at a time.
  if (call.function == "viSetAttribute" && isIncrement(arg(call, 1)) && arg(call, 2) <= 1) {
    auto known = increments_.find({arg(call, 0), arg(call, 1)});
    if (known == increments_.end()) return false;
    known->second = arg(call, 2);
    deferred_.insert(deferred_.end(), {arg(call, 0), arg(call, 1), arg(call, 2)});
    *answer = CrateAnswer{};
    return true;
  }
  // A forecast answers only 2-byte peeks in its own session and before its until time. For
  // example, with until at 10.003 s, a peek at 10.004 s goes to the mainframe.
  if (call.function == "peek" && forecast_ && arg(call, 0) == forecast_->session &&
      arg(call, 2) == 2 && now < forecast_->until) {
    const module::CountForecast& counts = forecast_->counts;
    uint64_t value;
    if (arg(call, 1) == forecast_->incomingAddress) {
      value = counts.incomingAt(now);
    } else if (arg(call, 1) == forecast_->outgoingAddress) {
      // The outgoing count is answered as it stood, while the incoming count is computed for now
      // from the forecast.
      value = counts.outgoingUnits;
    } else {
      return false;
    }
    *answer = CrateAnswer{};
    answer->values = {value};
    return true;
  }
  return false;
}

std::vector<uint64_t> CrateShortcuts::takeDeferred() { return std::move(deferred_); }

void CrateShortcuts::learn(const CrateCall& call, const CrateAnswer& answer) {
  // Each answer from the mainframe replaces the forecast, and an answer with none ends the old
  // one, so a forecast lasts at most until the next round trip.
  deferred_.clear();
  forecast_.reset();
  if (!allowed_) return;
  forecast_ = decodeForecast(answer.forecast);
  // viClose is checked before the status, so even a failed close forgets every increment.
  if (call.function == "viClose") {
    // Whatever the object: closing a resource manager closes its sessions.
    increments_.clear();
    return;
  }
  if (answer.status != VI_SUCCESS || !isIncrement(arg(call, 1))) return;
  // A get answer whose data is not exactly four bytes teaches nothing.
  if (call.function == "viGetAttribute" && answer.data.size() == sizeof(int32_t)) {
    int32_t value = 0;
    std::memcpy(&value, answer.data.data(), sizeof value);
    increments_[{arg(call, 0), arg(call, 1)}] = static_cast<uint64_t>(value);
  } else if (call.function == "viSetAttribute") {
    increments_[{arg(call, 0), arg(call, 1)}] = arg(call, 2);
  }
}

}  // namespace sim
