// Frame assembly on the module's receiving side.
#include "sim/module/frame_assembler.h"

#include <utility>

namespace sim::module {

void FrameAssembler::feed(uint32_t word) {
  switch (expect_) {
    case Expect::Size: {
      if (!soundSizeWord(word)) {
        ++badSizeWords_;
        return;
      }
      // The size counts payload bytes only: a size word of 8 gives two payload words, so the frame
      // ends with its fourth word.
      wordsLeft_ = word / 4;
      building_ = Frame{};
      building_.payload.reserve(wordsLeft_);
      expect_ = Expect::Tag;
      // Returning skips the completion check below, so a frame of size 0 completes on its tag word
      // instead.
      return;
    }
    case Expect::Tag:
      building_.tag = static_cast<int32_t>(word);
      expect_ = Expect::Payload;
      break;
    case Expect::Payload:
      building_.payload.push_back(word);
      --wordsLeft_;
      break;
  }
  if (expect_ == Expect::Payload && wordsLeft_ == 0) {
    complete_ = std::move(building_);
    building_ = Frame{};
    expect_ = Expect::Size;
  }
}

Frame FrameAssembler::take() {
  Frame frame = std::move(*complete_);
  complete_.reset();
  return frame;
}

// badSizeWords_ is kept, so the count survives clear() and reboots.
void FrameAssembler::clear() {
  expect_ = Expect::Size;
  wordsLeft_ = 0;
  building_ = Frame{};
  complete_.reset();
}

}  // namespace sim::module
