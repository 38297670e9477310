// Where the simulator's own lines go (diagnostics.h).
#include "sim/module/diagnostics.h"

#include <cstdio>

namespace sim {
namespace {
ReportSink currentSink = nullptr;
void* sinkContext = nullptr;
}  // namespace

void reportLine(const std::string& text) {
  std::string line = "q7340 simulator: " + text + "\n";
  if (currentSink != nullptr) {
    currentSink(line, sinkContext);
  } else {
    std::fputs(line.c_str(), stderr);
  }
}

void setReportSink(ReportSink sink, void* context) {
  currentSink = sink;
  sinkContext = context;
}

}  // namespace sim
