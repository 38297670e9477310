// Builds whole frames (size word, tag word, payload words) out of the words
// the module takes off an incoming FIFO. A frame may be megabytes long; it is
// held here until the message server takes it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace sim::module {

struct Frame {
  int32_t tag = 0;
  std::vector<uint32_t> payload;  // the payload words as they crossed
};

class FrameAssembler {
 public:
  explicit FrameAssembler(int32_t maxPayload) : maxPayload_(maxPayload) {}

  // Takes one word. A size word that is negative, not a multiple of 4 or
  // larger than the limit cannot start a frame: it is dropped and counted,
  // and the next word is taken as a size word again.
  void feed(uint32_t word);
  bool hasFrame() const { return complete_.has_value(); }
  // Whether a word taken as a size word would start a frame.
  bool soundSizeWord(uint32_t word) const {
    auto size = static_cast<int32_t>(word);
    return size >= 0 && size % 4 == 0 && size <= maxPayload_;
  }
  // The completed frame; only while hasFrame().
  Frame take();
  void clear();
  uint64_t badSizeWords() const { return badSizeWords_; }

  // A frame under way (its size word taken, not yet complete): its tag
  // (0 while the tag word has not come), the payload bytes received and
  // those its size word announced.
  bool assembling() const { return expect_ != Expect::Size; }
  int32_t tagInProgress() const { return building_.tag; }
  uint64_t bytesReceived() const { return building_.payload.size() * 4; }
  uint64_t bytesAnnounced() const { return bytesReceived() + uint64_t{wordsLeft_} * 4; }

 private:
  enum class Expect { Size, Tag, Payload };
  int32_t maxPayload_;
  Expect expect_ = Expect::Size;
  uint32_t wordsLeft_ = 0;          // payload words still to come
  Frame building_;
  std::optional<Frame> complete_;   // a finished frame the server has not taken
  uint64_t badSizeWords_ = 0;
};

}  // namespace sim::module
