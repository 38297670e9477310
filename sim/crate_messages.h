// The messages between the simulator's VISA library (the client) and the
// mainframe process: one CrateCall per VISA call, answered by one
// CrateAnswer. On the wire each is a 32-bit length (little endian) and the
// fields in order; numbers are little endian, texts and byte strings carry
// their length first. The first call on a connection is "hello", whose first
// argument is the version word: a mainframe of another build that reads a
// different word refuses the connection and ends instead of misreading it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// Changes whenever a message's layout or meaning changes.
constexpr uint32_t CRATE_PROTOCOL_VERSION = 0x51370002;  // "Q7", revision 2

// The largest message either side accepts: a block move of 64 MiB and its
// header. A larger move is refused by the client before it is sent.
constexpr uint32_t CRATE_MAX_MESSAGE = 64u * 1024 * 1024 + 4096;
constexpr uint64_t CRATE_MAX_MOVE_BYTES = 64u * 1024 * 1024;

// The hello's answer: served; settings differ and the mainframe, which had
// no other client, ends so that one with the caller's settings can start;
// refused (another version word), the mainframe ends once its clients leave.
constexpr int32_t HELLO_ACCEPTED = 0;
constexpr int32_t HELLO_RESTART = 1;
constexpr int32_t HELLO_REFUSED = -1;
// The hello's answer carries, after the version word, whether the client
// may answer the calls of CrateShortcuts itself (1) or must send every call
// (0: the mainframe traces its calls or injects faults at the VISA boundary).
// Who says hello: a VISA library, or an operator's command (status,
// power-cycle, stop), which never restarts a mainframe over its settings.
constexpr uint64_t ROLE_VISA = 0;
constexpr uint64_t ROLE_OPERATOR = 1;

struct CrateCall {
  CrateCall() = default;
  CrateCall(std::string function, std::vector<uint64_t> args = {}, std::string text = {},
            std::vector<uint8_t> data = {}, uint32_t absent = 0)
      : function(std::move(function)), args(std::move(args)), text(std::move(text)),
        data(std::move(data)), absent(absent) {}

  std::string function;        // "viOpen", "peek", "moveOut", or a crate command
  std::vector<uint64_t> args;  // numeric arguments, in the order the call names them
  std::string text;            // a resource name, expression, key or the logged name
  std::vector<uint8_t> data;   // bytes the caller hands over (viWrite, viMoveOut)
  uint32_t absent = 0;         // bit i set: the caller's pointer parameter i was null
  // Block-move increments the client already answered as set, which the
  // mainframe applies before the call: (session, attribute, value) triples.
  std::vector<uint64_t> deferredSets;
};

struct CrateAnswer {
  int32_t status = 0;
  std::vector<uint64_t> values;  // numbers the call gives back, in order
  std::string text;              // a descriptor, a status text, an attribute's text
  std::vector<uint8_t> data;     // bytes the call gives back (viMoveIn, an attribute)
  std::string diagnostics;       // lines for the caller's standard error
  // Empty, or how the module's 16-bit counts go on until the client's next
  // call to the mainframe, at the latest until a time: CrateShortcuts.
  std::vector<uint64_t> forecast;
};

std::vector<uint8_t> encode(const CrateCall& call);
std::vector<uint8_t> encode(const CrateAnswer& answer);
// False when the bytes (without the length word) are not one whole message.
bool decode(const std::vector<uint8_t>& bytes, CrateCall* call);
bool decode(const std::vector<uint8_t>& bytes, CrateAnswer* answer);

}  // namespace sim
