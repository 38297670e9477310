// Each VISA call's message taken apart and carried out on the mainframe.
// Pointer parameters the caller left null are passed null (CrateCall::absent),
// so that the mainframe refuses them as it would in-process.
#include "sim/crate_calls.h"

#include <cstring>
#include <functional>
#include <map>

#include "sim/attributes.h"

namespace sim {
namespace {

constexpr size_t TEXT_BYTES = 256;  // VISA's descriptor, status text and key buffers

// Value arguments and pointer parameters are numbered separately: viFindRsrc passes arg(0) and
// text(0) but writes through out(1) to out(3).
struct Context {
  Mainframe& mainframe;
  const CrateCall& call;
  CrateAnswer& answer;

  // A missing argument reads as 0.
  uint64_t arg(size_t i) const { return i < call.args.size() ? call.args[i] : 0; }
  // Bit n of absent stands for pointer parameter n: absent 0b101 marks parameters 0 and 2 as null.
  bool present(int parameter) const { return (call.absent & (1u << parameter)) == 0; }
  template <typename T>
  T* out(int parameter, T* storage) const { return present(parameter) ? storage : nullptr; }
  // A call carries one text, which any present text parameter refers to.
  const char* text(int parameter) const { return present(parameter) ? call.text.c_str() : nullptr; }
  // Replaces the answer's values with these, in order.
  void give(std::initializer_list<uint64_t> values) { answer.values = values; }
  // Copies the buffer up to its NUL.
  void giveText(const char* buffer) { answer.text = buffer; }
};

using Handler = std::function<ViStatus(Context&)>;

// Pointers travel as 64-bit words and come back through uintptr_t; on a 32-bit build only the low
// bits survive.
ViHndlr handlerOf(uint64_t value) { return reinterpret_cast<ViHndlr>(static_cast<uintptr_t>(value)); }
ViAddr addressOf(uint64_t value) { return reinterpret_cast<ViAddr>(static_cast<uintptr_t>(value)); }

// Built once, on first use; applyCall looks up the call's function name here, and each lambda maps
// the message's fields onto one mainframe method.
const std::map<std::string, Handler>& handlers() {
  static const std::map<std::string, Handler> table = {
      {"viOpenDefaultRM",
       [](Context& c) {
         // Zero goes back as the value even when opening fails.
         ViSession rm = 0;
         ViStatus status = c.mainframe.viOpenDefaultRM(c.out(0, &rm));
         c.give({rm});
         return status;
       }},
      {"viOpen",
       [](Context& c) {
         ViSession vi = 0;
         // Session in arg 0 and the resource name as the text; args 1 and 2 follow as the mode and
         // timeout parameters.
         ViStatus status = c.mainframe.viOpen(c.arg(0), c.text(0), c.arg(1),
                                              static_cast<ViUInt32>(c.arg(2)), c.out(1, &vi));
         c.give({vi});
         return status;
       }},
      {"viClose", [](Context& c) { return c.mainframe.viClose(c.arg(0)); }},
      {"viFindRsrc",
       [](Context& c) {
         ViFindList list = 0;
         ViUInt32 count = 0;
         // Empty, not uninitialised, so a failed call answers an empty text.
         char descriptor[TEXT_BYTES] = "";
         ViStatus status = c.mainframe.viFindRsrc(c.arg(0), c.text(0), c.out(1, &list),
                                                  c.out(2, &count), c.out(3, descriptor));
         c.give({list, count});
         c.giveText(descriptor);
         return status;
       }},
      {"viFindNext",
       [](Context& c) {
         char descriptor[TEXT_BYTES] = "";
         ViStatus status = c.mainframe.viFindNext(c.arg(0), c.out(0, descriptor));
         c.giveText(descriptor);
         return status;
       }},
      {"viParseRsrc",
       [](Context& c) {
         ViUInt16 type = 0, number = 0;
         ViStatus status = c.mainframe.viParseRsrc(c.arg(0), c.text(0), c.out(1, &type),
                                                   c.out(2, &number));
         c.give({type, number});
         return status;
       }},
      {"viClear", [](Context& c) { return c.mainframe.viClear(c.arg(0)); }},
      {"viStatusDesc",
       [](Context& c) {
         char description[TEXT_BYTES] = "";
         ViStatus status = c.mainframe.viStatusDesc(c.arg(0), static_cast<ViStatus>(c.arg(1)),
                                                    c.out(0, description));
         c.giveText(description);
         return status;
       }},
      {"viGetAttribute",
       [](Context& c) {
         char value[TEXT_BYTES] = {};
         auto attribute = static_cast<ViAttr>(c.arg(1));
         ViStatus status = c.mainframe.viGetAttribute(c.arg(0), attribute, c.out(0, value));
         // Only a successful read sends data. A numeric attribute sends exactly its width
         // (VI_ATTR_SLOT gives 2 bytes). A text sends its characters plus the NUL, at most 256 (a
         // 14-character name gives 15). An unknown attribute sends nothing.
         int bytes = attributeBytes(attribute);
         if (status >= VI_SUCCESS && bytes != 0) {
           size_t length = bytes > 0 ? static_cast<size_t>(bytes) : strnlen(value, TEXT_BYTES - 1) + 1;
           c.answer.data.assign(value, value + length);
         }
         return status;
       }},
      {"viSetAttribute",
       [](Context& c) {
         return c.mainframe.viSetAttribute(c.arg(0), static_cast<ViAttr>(c.arg(1)), c.arg(2));
       }},
      {"viMapAddress",
       [](Context& c) {
         // Arg 5 is the suggested address as a word; the mapped address goes back as an integer.
         ViAddr address = nullptr;
         ViStatus status = c.mainframe.viMapAddress(
             c.arg(0), static_cast<ViUInt16>(c.arg(1)), c.arg(2), c.arg(3),
             static_cast<ViBoolean>(c.arg(4)), addressOf(c.arg(5)), c.out(0, &address));
         c.give({reinterpret_cast<uintptr_t>(address)});
         return status;
       }},
      {"viUnmapAddress", [](Context& c) { return c.mainframe.viUnmapAddress(c.arg(0)); }},
      {"peek",
       [](Context& c) {
         // The call's text goes first, then args 0 to 2, the second as an address; the read value
         // comes back.
         uint64_t value = 0;
         ViStatus status = c.mainframe.peek(c.call.text.c_str(), c.arg(0), addressOf(c.arg(1)),
                                            static_cast<int>(c.arg(2)), &value);
         c.give({value});
         return status;
       }},
      {"poke",
       [](Context& c) {
         return c.mainframe.poke(c.call.text.c_str(), c.arg(0), addressOf(c.arg(1)),
                                 static_cast<int>(c.arg(2)), c.arg(3));
       }},
      {"in",
       [](Context& c) {
         uint64_t value = 0;
         ViStatus status = c.mainframe.in(c.call.text.c_str(), c.arg(0),
                                          static_cast<ViUInt16>(c.arg(1)), c.arg(2),
                                          static_cast<int>(c.arg(3)), c.out(0, &value));
         c.give({value});
         return status;
       }},
      {"out",
       [](Context& c) {
         return c.mainframe.out(c.call.text.c_str(), c.arg(0), static_cast<ViUInt16>(c.arg(1)),
                                c.arg(2), static_cast<int>(c.arg(3)), c.arg(4));
       }},
      {"moveIn",
       [](Context& c) {
         // Bytes are count times element width: 1024 elements of 4 bytes need 4096. An element
         // wider than 8 bytes or a total over CRATE_MAX_MOVE_BYTES is refused as VI_ERROR_ALLOC
         // before anything is allocated.
         uint64_t bytes = c.arg(3) * c.arg(4);
         if (c.arg(4) > 8 || bytes > CRATE_MAX_MOVE_BYTES) return VI_ERROR_ALLOC;
         std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
         ViStatus status = c.mainframe.moveIn(c.call.text.c_str(), c.arg(0),
                                              static_cast<ViUInt16>(c.arg(1)), c.arg(2), c.arg(3),
                                              static_cast<int>(c.arg(4)),
                                              c.present(0) ? buffer.data() : nullptr);
         // The buffer goes back whatever the status, zeros where the mainframe wrote nothing.
         c.answer.data = std::move(buffer);
         return status;
       }},
      {"moveOut",
       [](Context& c) {
         // The data sent must be exactly count times width; an absent buffer skips this so the
         // mainframe refuses the null itself.
         if (c.present(0) && c.call.data.size() != c.arg(3) * c.arg(4)) return VI_ERROR_INV_LENGTH;
         return c.mainframe.moveOut(c.call.text.c_str(), c.arg(0), static_cast<ViUInt16>(c.arg(1)),
                                    c.arg(2), c.arg(3), static_cast<int>(c.arg(4)),
                                    c.present(0) ? c.call.data.data() : nullptr);
       }},
      {"move",
       [](Context& c) {
         // Eight arguments go straight through, four of them narrowed to 16 bits.
         return c.mainframe.move(c.call.text.c_str(), c.arg(0), static_cast<ViUInt16>(c.arg(1)),
                                 c.arg(2), static_cast<ViUInt16>(c.arg(3)),
                                 static_cast<ViUInt16>(c.arg(4)), c.arg(5),
                                 static_cast<ViUInt16>(c.arg(6)), c.arg(7));
       }},
      {"viWrite",
       [](Context& c) {
         ViUInt32 written = 0;
         // The message's data is the buffer and arg 1 its count; the count written comes back.
         ViStatus status = c.mainframe.viWrite(
             c.arg(0), c.present(0) ? c.call.data.data() : nullptr,
             static_cast<ViUInt32>(c.arg(1)), c.out(1, &written));
         c.give({written});
         return status;
       }},
      {"viVxiCommandQuery",
       [](Context& c) {
         ViUInt32 response = 0;
         ViStatus status = c.mainframe.viVxiCommandQuery(
             c.arg(0), static_cast<ViUInt16>(c.arg(1)), static_cast<ViUInt32>(c.arg(2)),
             c.out(0, &response));
         c.give({response});
         return status;
       }},
      {"viInstallHandler",
       [](Context& c) {
         // The handler and its user handle are rebuilt from words as pointers, as the caller
         // passed them.
         return c.mainframe.viInstallHandler(c.arg(0), static_cast<ViEventType>(c.arg(1)),
                                             handlerOf(c.arg(2)), addressOf(c.arg(3)));
       }},
      {"viUninstallHandler",
       [](Context& c) {
         return c.mainframe.viUninstallHandler(c.arg(0), static_cast<ViEventType>(c.arg(1)),
                                               handlerOf(c.arg(2)), addressOf(c.arg(3)));
       }},
      {"viEnableEvent",
       [](Context& c) {
         return c.mainframe.viEnableEvent(c.arg(0), static_cast<ViEventType>(c.arg(1)),
                                          static_cast<ViUInt16>(c.arg(2)), c.arg(3));
       }},
      {"viDisableEvent",
       [](Context& c) {
         return c.mainframe.viDisableEvent(c.arg(0), static_cast<ViEventType>(c.arg(1)),
                                           static_cast<ViUInt16>(c.arg(2)));
       }},
      {"viDiscardEvents",
       [](Context& c) {
         return c.mainframe.viDiscardEvents(c.arg(0), static_cast<ViEventType>(c.arg(1)),
                                            static_cast<ViUInt16>(c.arg(2)));
       }},
      {"viLock",
       [](Context& c) {
         // The text is the requested key; the key granted comes back as the answer's text, empty
         // when none was written.
         char key[TEXT_BYTES] = "";
         ViStatus status = c.mainframe.viLock(c.arg(0), static_cast<ViAccessMode>(c.arg(1)),
                                              static_cast<ViUInt32>(c.arg(2)), c.text(0),
                                              c.out(1, key));
         c.giveText(key);
         return status;
       }},
      {"viUnlock", [](Context& c) { return c.mainframe.viUnlock(c.arg(0)); }},
  };
  return table;
}

}  // namespace

// An unknown function answers VI_ERROR_NSUP_OPER and leaves the rest of the answer untouched;
// otherwise the handler fills values, text or data, and its status is stored last.
void applyCall(Mainframe& mainframe, const CrateCall& call, CrateAnswer* answer) {
  auto handler = handlers().find(call.function);
  if (handler == handlers().end()) {
    answer->status = VI_ERROR_NSUP_OPER;
    return;
  }
  Context context{mainframe, call, *answer};
  answer->status = handler->second(context);
}

// Nonzero only for a viOpenDefaultRM that succeeded or warned (status at or above VI_SUCCESS) and
// gave back a value; any other call gives 0.
ViSession openedResourceManager(const CrateCall& call, const CrateAnswer& answer) {
  if (call.function != "viOpenDefaultRM" || answer.status < VI_SUCCESS || answer.values.empty())
    return 0;
  return static_cast<ViSession>(answer.values[0]);
}

}  // namespace sim
