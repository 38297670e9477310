// The operator's view of the crate (crate_status.h).
#include "sim/crate_status.h"

#include <cstdio>

#include "common/clock.h"
#include "sim/module/q7340_module.h"

namespace sim {
namespace {

using module::Q7340Module;

// Every pattern takes at most two doubles; unused arguments are ignored, and output past 159
// characters is cut off.
std::string format(const char* pattern, double a = 0, double b = 0) {
  char text[160];
  snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// The checks go in a fixed order: down, handshake, programming, busy, then up. For example, a
// module that is up with programmingSegment -1 and busyUntil 2.5 s ahead reads "executing a
// command, 2.5 s left".
std::string powerLine(const module::ModuleState& state) {
  const double now = elapsedSeconds();
  // A bootDoneAt equal to NEVER marks a module that stays down. Any other value is when booting
  // ends, on the same clock as elapsedSeconds.
  if (!state.up)
    return state.bootDoneAt == module::NEVER
               ? "down, never to come up"
               : format("booting, ready in %.1f s", state.bootDoneAt - now);
  if (state.inHandshake) return "in the reset handshake";
  // A segment number at or past SEGMENT_COUNT is shown as lanboot instead of a flash segment.
  if (state.programmingSegment >= 0 && state.busyUntil > now) {
    std::string segment = state.programmingSegment < module::SEGMENT_COUNT
                              ? "segment " + std::to_string(state.programmingSegment)
                              : std::string("lanboot");
    return "programming " + segment + format(", %.1f s left", state.busyUntil - now);
  }
  if (state.busyUntil > now) return format("executing a command, %.1f s left", state.busyUntil - now);
  return state.resetRequested ? "up, asking for a reset" : "up";
}

std::string channelLine(const char* name, const Q7340Module::ChannelStatus& channel) {
  char text[256];
  // The FIFO fill always appears. The request part is added only while a request is being
  // assembled, and the waiting and reply parts only when they apply.
  snprintf(text, sizeof text, "%s: incoming FIFO %u of %u bytes, outgoing FIFO %u of %u bytes", name,
           channel.incomingBytes, channel.incomingCapacity, channel.outgoingBytes,
           channel.outgoingCapacity);
  std::string line = text;
  if (channel.assembling) {
    snprintf(text, sizeof text, "; a request with tag 0x%x, %llu of %llu bytes received",
             static_cast<unsigned>(channel.tag),
             static_cast<unsigned long long>(channel.bytesReceived),
             static_cast<unsigned long long>(channel.bytesAnnounced));
    line += text;
  }
  if (channel.frameWaiting) line += "; a whole request waiting to be served";
  // A count of 1 gives "reply" and any other count gives "replies".
  if (channel.repliesPending > 0)
    line += "; " + std::to_string(channel.repliesPending) + " repl" +
            (channel.repliesPending == 1 ? "y" : "ies") + " on the way";
  return line + "\n";
}

}  // namespace

// A negative la, or one without a Q7340Module, yields a single line instead of the status.
std::string crateStatus(Mainframe& mainframe, int la) {
  auto* q7340 = la >= 0 ? mainframe.deviceAs<Q7340Module>(la) : nullptr;
  if (q7340 == nullptr) return "module: none (the mainframe has no Q7340 module)\n";
  std::string text;
  // false selects the 16-bit channel and true the 32-bit one, matching the labels used below.
  Q7340Module::ChannelStatus narrow = q7340->channelStatus(false);
  Q7340Module::ChannelStatus wide = q7340->channelStatus(true);
  const module::ModuleState& state = q7340->state();
  text += "module: Q7340 at logical address " + std::to_string(la) + ", " + powerLine(state) + "\n";
  text += channelLine("16-bit channel", narrow);
  text += channelLine("32-bit channel", wide);
  text += "stored files:";
  if (state.files.empty()) text += " none";
  // Files are listed with their size in bytes and libraries with their entry. An empty list reads
  // "none".
  for (const auto& [name, bytes] : state.files)
    text += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
  text += "\nloaded libraries:";
  if (state.loaded.empty()) text += " none";
  for (const module::LoadedModule& loaded : state.loaded)
    text += " " + loaded.name + " (" + loaded.entry + ")";
  text += "\nflash:";
  for (int i = 0; i < module::SEGMENT_COUNT; ++i)
    text += " segment" + std::to_string(i) + " " + std::to_string(state.flash.segment[i]);
  text += " lanboot " + std::to_string(state.flash.lanboot) + " selftestRecorded " +
          std::to_string(state.flash.selftestRecorded) + "\n";
  return text;
}

std::string powerCycleCrate(Mainframe& mainframe, int la) {
  auto* q7340 = la >= 0 ? mainframe.deviceAs<Q7340Module>(la) : nullptr;
  if (q7340 == nullptr) return "no Q7340 module to power-cycle\n";
  // A negative result means nothing was being programmed. Otherwise it is the interrupted segment,
  // and SEGMENT_COUNT or more is reported as lanboot.
  int cut = q7340->powerCycle();
  if (cut < 0) return "the module lost power and is booting\n";
  std::string segment =
      cut < module::SEGMENT_COUNT ? "segment " + std::to_string(cut) : std::string("lanboot");
  return "the module lost power while programming " + segment + ", which is left erased; it is booting\n";
}

}  // namespace sim
