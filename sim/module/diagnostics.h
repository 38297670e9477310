// The simulator's own lines for the operator ("q7340 simulator: ..."): a
// setting refused, a state file that cannot be used or written, a replay that
// stopped. They go to standard error, unless the mainframe process takes
// them, to hand each to the program whose call caused it.
#pragma once

#include <string>

namespace sim {

// Writes "q7340 simulator: TEXT\n" to the sink, standard error by default.
void reportLine(const std::string& text);

// Null restores standard error.
using ReportSink = void (*)(const std::string& line, void* context);
void setReportSink(ReportSink sink, void* context);

}  // namespace sim
