// Reading an exchange record and answering requests from it. The record is
// JSON lines of one object each, written by tools/trace_exchanges.py; each
// line is read as JSON (nlohmann::json), so spacing and the order of the
// fields do not matter, and unknown fields are ignored.
#include "sim/module/replay.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "sim/module/body_reader.h"
#include "sim/module/diagnostics.h"
#include "sim/module/request_tags.h"
#include "sim/module/sha256.h"

namespace sim::module {
namespace {

using Json = nlohmann::json;

constexpr uint16_t STATUS_RESET_REQUEST_BIT = 0x0002;
constexpr int FORMAT = 1;
constexpr size_t SHORT_DIGEST = 12;  // digest characters in the stop line
// More marker words ahead of one frame than any module sends; a larger count
// is a damaged record, not a reason to fill the memory.
constexpr uint64_t MAX_MARKERS = 65536;
// Far more than the record of any update; a larger file is not a record.
constexpr uintmax_t MAX_RECORD_BYTES = 64u << 20;

bool hexDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The string member `name`, when the object has one.
const std::string* text(const Json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                     : nullptr;
}

// A whole number from 0 up, when the member is one.
bool count(const Json& object, const char* name, uint64_t* value) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) return false;
  *value = found->get<uint64_t>();
  return true;
}

// "0x7b" and the like, at most 32 bits.
bool hexTag(const std::string* text, int32_t* tag) {
  if (text == nullptr || text->rfind("0x", 0) != 0) return false;
  std::string digits = text->substr(2);
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (!hexDigits(digits) || digits.size() > 8) return false;
  *tag = static_cast<int32_t>(static_cast<uint32_t>(std::stoul(digits, nullptr, 16)));
  return true;
}

// Hexadecimal text of whole 32-bit words, appended to `words`.
bool hexWords(const std::string& text, std::vector<uint32_t>* words) {
  if (text.size() % 8 != 0 || (!text.empty() && !hexDigits(text))) return false;
  for (size_t at = 0; at < text.size(); at += 8)
    words->push_back(static_cast<uint32_t>(std::stoul(text.substr(at, 8), nullptr, 16)));
  return true;
}

std::string describe(const ModuleReplay::Request& request) {
  char text[96];
  std::snprintf(text, sizeof text, "tag 0x%x, %u bytes, sha256 %s", static_cast<unsigned>(request.tag),
                request.length, request.sha256.substr(0, SHORT_DIGEST).c_str());
  return text;
}

// True for the requests after which the module reboots and sends nothing.
bool rebootsTheModule(const Frame& frame, const std::vector<uint8_t>& body) {
  if (frame.tag == TAG_REBOOT) return true;
  static const std::string reboot("reboot");
  return frame.tag == TAG_COMMAND && body.size() > reboot.size() &&
         std::equal(reboot.begin(), reboot.end(), body.begin()) && body[reboot.size()] == 0;
}

}  // namespace

std::shared_ptr<ModuleReplay> ModuleReplay::load(const std::string& path, std::string* error) {
  // Only a regular file of a sane size is read: a FIFO would hang the start,
  // a device such as /dev/zero would be read until the memory runs out.
  std::error_code failed;
  auto kind = std::filesystem::status(path, failed);
  if (!failed && kind.type() != std::filesystem::file_type::not_found &&
      kind.type() != std::filesystem::file_type::regular) {
    *error = "replay file " + path + ": not a regular file";
    return nullptr;
  }
  uintmax_t bytes = failed ? 0 : std::filesystem::file_size(path, failed);
  if (!failed && bytes > MAX_RECORD_BYTES) {
    *error = "replay file " + path + ": larger than " + std::to_string(MAX_RECORD_BYTES >> 20) +
             " MiB";
    return nullptr;
  }
  std::ifstream file(path);
  if (!file) {
    *error = "replay file " + path + ": cannot be read";
    return nullptr;
  }
  auto replay = std::make_shared<ModuleReplay>();
  replay->path_ = path;
  std::string line;
  size_t number = 0;
  bool header = false;
  bool sawStatus = false;  // the first Status value read tells the power-up state
  auto fail = [&](const std::string& why) {
    *error = "replay file " + path + ": line " + std::to_string(number) + ": " + why;
    return nullptr;
  };
  while (std::getline(file, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_discarded()) return fail("not JSON");
    if (!record.is_object()) return fail("not a JSON object");
    uint64_t value = 0;
    if (!header) {
      const std::string* name = text(record, "exchanges");
      if (name == nullptr || *name != "q7340 module side") return fail("not an exchange record");
      if (!count(record, "format", &value) || value != FORMAT) return fail("not of format 1");
      if (count(record, "la", &value) && value <= 255)
        replay->logicalAddress_ = static_cast<int>(value);
      header = true;
    } else if (record.contains("request")) {
      Exchange exchange;
      if (!hexTag(text(record, "request"), &exchange.request.tag))
        return fail("request tag is not hexadecimal");
      if (!count(record, "length", &value) || value > 0xFFFFFFFFULL)
        return fail("request without a length");
      exchange.request.length = static_cast<uint32_t>(value);
      const std::string* digest = text(record, "sha256");
      if (digest == nullptr || digest->size() != 64 || !hexDigits(*digest))
        return fail("request without a sha256");
      exchange.request.sha256 = *digest;
      std::transform(exchange.request.sha256.begin(), exchange.request.sha256.end(),
                     exchange.request.sha256.begin(),
                     [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
      replay->exchanges_.push_back(std::move(exchange));
    } else {
      std::vector<uint32_t> words;
      if (record.contains("reply")) {
        int32_t tag = 0;
        if (!hexTag(text(record, "reply"), &tag)) return fail("reply tag is not hexadecimal");
        uint64_t markers = 0;
        if (record.contains("markers") && (!count(record, "markers", &markers) || markers > MAX_MARKERS))
          return fail("markers is not a count from 0 to " + std::to_string(MAX_MARKERS));
        words.assign(static_cast<size_t>(markers), 1);
        std::vector<uint32_t> payload;
        const std::string* replyWords = text(record, "words");
        if (replyWords == nullptr || !hexWords(*replyWords, &payload))
          return fail("reply words are not whole hexadecimal words");
        words.push_back(static_cast<uint32_t>(payload.size() * 4));
        words.push_back(static_cast<uint32_t>(tag));
        words.insert(words.end(), payload.begin(), payload.end());
      } else if (record.contains("raw")) {
        const std::string* raw = text(record, "raw");
        // A stray tail of half a word cannot be sent through a 32-bit queue.
        if (raw == nullptr || !hexWords(raw->substr(0, raw->size() / 8 * 8), &words))
          return fail("raw words are not hexadecimal");
      } else if (record.contains("status")) {
        const std::string* status = text(record, "status");
        if (status == nullptr || status->rfind("0x", 0) != 0 || !hexDigits(status->substr(2)))
          return fail("status is not hexadecimal");
        // The reset request bit lies in the last hexadecimal digit.
        if (!sawStatus && replay->exchanges_.empty())
          replay->resetRequest_ =
              (std::stoul(status->substr(status->size() - 1), nullptr, 16) &
               STATUS_RESET_REQUEST_BIT) != 0;
        sawStatus = true;
        continue;
      } else {
        return fail("neither request, reply, raw nor status");
      }
      std::vector<uint32_t>& into =
          replay->exchanges_.empty() ? replay->powerUpWords_ : replay->exchanges_.back().output;
      into.insert(into.end(), words.begin(), words.end());
    }
  }
  if (!header) {
    ++number;
    return fail("no header line");
  }
  return replay;
}

ModuleReplay::Answer ModuleReplay::answer(const Frame& frame) {
  const std::vector<uint8_t> body = bodyBytes(frame.payload);
  Request actual{frame.tag, static_cast<uint32_t>(body.size()), sha256Hex(body)};
  Answer answer;
  if (!stopped_) {
    const size_t number = next_ + 1;
    if (next_ < exchanges_.size()) {
      const Request& expected = exchanges_[next_].request;
      if (expected.tag == actual.tag && expected.length == actual.length &&
          expected.sha256 == actual.sha256) {
        answer.words = exchanges_[next_++].output;
        answer.reboot = rebootsTheModule(frame, body);
        return answer;
      }
      reportLine("replay of " + path_ + " stopped at exchange " + std::to_string(number) +
                 ": expected " + describe(expected) + "; got " + describe(actual));
    } else {
      reportLine("replay of " + path_ + " stopped at exchange " + std::to_string(number) +
                 ": expected no request (the record ends after " +
                 std::to_string(exchanges_.size()) + "); got " + describe(actual));
    }
    stopped_ = true;
  }
  answer.reboot = rebootsTheModule(frame, body);
  answer.stayDown = answer.reboot;
  if (!answer.reboot) answer.words = {4, static_cast<uint32_t>(frame.tag), 0xFFFFFFFFu};
  return answer;
}

}  // namespace sim::module
