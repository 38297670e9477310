// The FIFO pair of one channel, as the module's hardware presents it.
#include "sim/module/fifo_end.h"

namespace sim::module {

// Capacities round down to whole transfers: 4096 bytes on the 16-bit channel hold 2048 units, and
// any remainder below one transfer is lost.
FifoEnd::FifoEnd(uint32_t unitBytes, uint32_t incomingCapacity, uint32_t outgoingCapacity,
                 int32_t maxPayload)
    : unitBytes_(unitBytes),
      incomingCapacityUnits_(incomingCapacity / unitBytes),
      outgoingCapacityUnits_(outgoingCapacity / unitBytes),
      assembler_(maxPayload) {}

bool FifoEnd::hostWrite(uint32_t unit) {
  // A full FIFO refuses the transfer here, and the caller counts the drop.
  if (incoming_.size() >= incomingCapacityUnits_) return false;
  incoming_.push_back(unit);
  return true;
}

bool FifoEnd::hostRead(uint32_t* unit) {
  if (outgoing_.empty()) return false;
  *unit = outgoing_.front();
  outgoing_.pop_front();
  // The read may free room for a whole word, so waiting stream words move in at once.
  refill();
  return true;
}

bool FifoEnd::hostPeek(uint32_t* unit) const {
  if (outgoing_.empty()) return false;
  *unit = outgoing_.front();
  return true;
}

uint64_t FifoEnd::drain(uint64_t units) {
  uint64_t moved = 0;
  // Draining stops at a completed frame because feed() would replace the held frame once another
  // finished; nothing more is drained until the server takes it.
  while (moved < units && !incoming_.empty() && !assembler_.hasFrame()) {
    uint32_t unit = incoming_.front();
    incoming_.pop_front();
    ++moved;
    if (unitBytes_ == 4) {
      assembler_.feed(unit);
    } else if (!haveHigh_) {
      // haveHigh_ survives between calls, so a word's two halves may be drained in different
      // steps.
      high_ = unit & 0xFFFF;
      haveHigh_ = true;
    } else {
      haveHigh_ = false;
      assembler_.feed((high_ << 16) | (unit & 0xFFFF));
    }
  }
  return moved;
}

bool FifoEnd::incomingMayCompleteFrame() const {
  if (assembler_.hasFrame()) return true;
  // A 16-bit channel may hold the more significant half of a word already.
  const uint64_t held = uint64_t{incomingUnits()} * unitBytes_ + (haveHigh_ ? 2 : 0);
  if (assembler_.assembling())
    return held >= assembler_.bytesAnnounced() - assembler_.bytesReceived();
  // On the 16-bit channel, three transfers and a held half count as 3*2 + 2 = 8 bytes, just enough
  // for a size word and a tag.
  if (held < 8) return false;  // not even a size word and a tag
  uint32_t size;
  if (unitBytes_ == 4) {
    size = incoming_[0];
  } else if (haveHigh_) {
    size = high_ << 16 | (incoming_[0] & 0xFFFF);
  } else {
    // With no half held, the size word spans the first two transfers; held >= 8 guarantees both
    // are there.
    size = (incoming_[0] & 0xFFFF) << 16 | (incoming_[1] & 0xFFFF);
  }
  // A size word the assembler drops makes the next word a size word: unknown.
  return !assembler_.soundSizeWord(size) || held >= uint64_t{8} + size;
}

void FifoEnd::send(const std::vector<uint32_t>& words) {
  stream_.insert(stream_.end(), words.begin(), words.end());
  refill();
}

void FifoEnd::refill() {
  uint32_t unitsPerWord = 4 / unitBytes_;
  // Only whole words enter, so a 16-bit FIFO with one free transfer keeps the next word in the
  // stream.
  while (!stream_.empty() && outgoing_.size() + unitsPerWord <= outgoingCapacityUnits_) {
    uint32_t word = stream_.front();
    stream_.pop_front();
    if (unitBytes_ == 4) {
      outgoing_.push_back(word);
    } else {
      outgoing_.push_back(word >> 16);
      outgoing_.push_back(word & 0xFFFF);
    }
  }
}

void FifoEnd::clear() {
  incoming_.clear();
  haveHigh_ = false;
  assembler_.clear();
  stream_.clear();
  outgoing_.clear();
  // drainedUntil stays as it is; comeUp() sets it when the module runs again.
  credit = 0;
}

void FifoEnd::clearOutgoing() {
  stream_.clear();
  outgoing_.clear();
}

}  // namespace sim::module
