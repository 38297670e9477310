// Fault injection at the VISA boundary: the nth call of a function that
// matches a rule fails with the rule's status (and with `always`, every one
// after it), SQLite test_syscall style.
#include "sim/mainframe.h"

namespace sim {

void Mainframe::addFault(const Fault& fault) { faultRules.push_back(fault); }

std::optional<ViStatus> Mainframe::faultFor(const char* function, std::optional<ViAttr> attribute,
                                            const std::string& text) {
  for (Fault& fault : faultRules) {
    if (fault.function != function) continue;
    if (fault.attribute && fault.attribute != attribute) continue;
    if (fault.resource && *fault.resource != text) continue;
    ++fault.seen;
    if (fault.seen == fault.nth || (fault.always && fault.seen > fault.nth)) {
      ++fault.fired;
      return fault.status;
    }
  }
  return std::nullopt;
}

}  // namespace sim
