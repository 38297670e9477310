// Free functions with VISA's prototypes and calling convention that forward to
// the current mainframe, gathered into a VisaFunctions table. Both are made
// from the program's one list of VISA functions (VISA_FUNCTIONS), so every
// member lands in the mainframe's function of its own name.
#include "sim/visa_table.h"

#include <type_traits>

namespace sim {
namespace {

// What a call answers with no mainframe current: statuses say
// VI_ERROR_SYSTEM_ERROR; a peek reads all ones, as an empty bus address
// does; a poke does nothing.
template <typename Value>
void allOnes(Value* value) {
  if (value != nullptr) *value = static_cast<Value>(~Value{0});
}
inline void allOnes(void*) {}  // a peek's host address
template <typename Value>
void allOnes(Value) {}  // a session, or a poke's value

template <typename Result, typename... Arguments>
Result withoutMainframe(Arguments... arguments) {
  if constexpr (std::is_void_v<Result>)
    (allOnes(arguments), ...);
  else
    return VI_ERROR_SYSTEM_ERROR;
}

#define SIM_FORWARD(result, name, ordinal, parameters, arguments)    \
  result VISA_CALL name parameters {                                  \
    if (Mainframe* mainframe = current()) return mainframe->name arguments; \
    return withoutMainframe<result> arguments;                        \
  }
VISA_FUNCTIONS(SIM_FORWARD)
#undef SIM_FORWARD

const VisaFunctions table = {
#define SIM_MEMBER(result, name, ordinal, parameters, arguments) .name = name,
    VISA_FUNCTIONS(SIM_MEMBER)
#undef SIM_MEMBER
};

}  // namespace

const VisaFunctions& visaTable() { return table; }

}  // namespace sim
