// Encoding of the client's calls and the mainframe's answers (crate_messages.h).
#include "sim/crate_messages.h"

#include <cstring>

namespace sim {
namespace {

class Writer {
 public:
  // The first four bytes are filled in by finish once the body's size is known.
  Writer() { bytes_.resize(4); }  // room for the length word
  void number(uint64_t value, int size) {
    // Low byte first; a size of 4 keeps only the value's low 32 bits.
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void numbers(const std::vector<uint64_t>& values) {
    // A count word, then eight bytes per value: {1, 2} takes 4 + 16 = 20 bytes.
    number(values.size(), 4);
    for (uint64_t value : values) number(value, 8);
  }
  template <typename Bytes>
  void text(const Bytes& text) {
    number(text.size(), 4);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  std::vector<uint8_t> finish() {
    // The length excludes its own four bytes, matching what receiveMessage strips before decode.
    uint32_t length = static_cast<uint32_t>(bytes_.size() - 4);
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(length >> (8 * i));
    return std::move(bytes_);
  }

 private:
  std::vector<uint8_t> bytes_;
};

class Reader {
 public:
  // Holds a reference, so the bytes must outlive the reader.
  explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  bool number(uint64_t* value, int size) {
    // at_ never passes the size, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < static_cast<size_t>(size)) return false;
    *value = 0;
    for (int i = 0; i < size; ++i) *value |= uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += size;
    return true;
  }
  bool numbers(std::vector<uint64_t>* values) {
    uint64_t count = 0;
    // The count is bounded by the bytes left before the resize, so a forged count cannot force a
    // huge allocation, and the reads below cannot fail.
    if (!number(&count, 4) || count > (bytes_.size() - at_) / 8) return false;
    values->resize(count);
    for (uint64_t& value : *values) number(&value, 8);
    return true;
  }
  template <typename Bytes>
  bool text(Bytes* text) {
    uint64_t length = 0;
    if (!number(&length, 4) || length > bytes_.size() - at_) return false;
    text->assign(bytes_.begin() + at_, bytes_.begin() + at_ + length);
    at_ += length;
    return true;
  }
  // Lets decode refuse trailing bytes after the last field.
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> encode(const CrateCall& call) {
  Writer writer;
  // The field order here must match decode's exactly, since the format carries no field tags.
  writer.text(call.function);
  writer.numbers(call.args);
  writer.text(call.text);
  writer.text(call.data);
  writer.number(call.absent, 4);
  writer.numbers(call.deferredSets);
  return writer.finish();
}

std::vector<uint8_t> encode(const CrateAnswer& answer) {
  Writer writer;
  writer.number(static_cast<uint32_t>(answer.status), 4);
  writer.numbers(answer.values);
  writer.text(answer.text);
  writer.text(answer.data);
  writer.text(answer.diagnostics);
  writer.numbers(answer.forecast);
  return writer.finish();
}

bool decode(const std::vector<uint8_t>& bytes, CrateCall* call) {
  Reader reader(bytes);
  uint64_t absent = 0;
  // On false, the fields read before the failure stay in the call.
  bool whole = reader.text(&call->function) && reader.numbers(&call->args) &&
               reader.text(&call->text) && reader.text(&call->data) && reader.number(&absent, 4) &&
               reader.numbers(&call->deferredSets);
  call->absent = static_cast<uint32_t>(absent);
  return whole && reader.atEnd();
}

bool decode(const std::vector<uint8_t>& bytes, CrateAnswer* answer) {
  Reader reader(bytes);
  uint64_t status = 0;
  bool whole = reader.number(&status, 4) && reader.numbers(&answer->values) &&
               reader.text(&answer->text) && reader.text(&answer->data) &&
               reader.text(&answer->diagnostics) && reader.numbers(&answer->forecast);
  // Read unsigned, then reinterpreted, so a negative status round-trips: -1 travels as FFFFFFFF
  // and comes back as -1.
  answer->status = static_cast<int32_t>(static_cast<uint32_t>(status));
  return whole && reader.atEnd();
}

}  // namespace sim
