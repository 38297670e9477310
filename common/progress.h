// What the layers below the driver report while they work: bytes of a frame
// sent, room in the module's FIFO awaited, the rest of a frame awaited, a
// reply awaited, the module's ready bit awaited. Nothing is printed here; the
// driver installs the one observer and decides what to show. Without an
// observer a report costs one test of a pointer.
//
// Every pass of every wait reports, and a report is where the driver acts on
// a stop: its observer may end the process inside the report. A wait that
// reports therefore answers a stop within one pass. The reports of a send say
// how much of its frame is in the module's FIFO, so that a stop never leaves
// a request half written, and a send that gives up says how much it left.
#pragma once

#include <cstdint>

enum ProgressKind : int32_t {
  PROGRESS_FRAME_SENT = 1,  // `done` of `total` bytes of a frame are in the module's FIFO
  PROGRESS_REPLY_WAIT = 2,  // the reply to the request `tag` has been awaited `seconds` of `limit`
  PROGRESS_READY_WAIT = 3,  // the ready bit (or a reset's bit) has been awaited `seconds` of `limit`
  PROGRESS_ROOM_WAIT = 4,   // `done` of `total` bytes of a frame are in the FIFO, and the module
                            // has taken none of the rest for `seconds` (`limit`: the send's)
  PROGRESS_FRAME_WAIT = 5,  // `done` of `total` awaited bytes of a frame have come, and nothing
                            // more for `seconds` (`limit`: the receive's)
  PROGRESS_FRAME_BROKEN = 6,  // a send gave up with `done` of `total` bytes of its frame in the
                              // module's FIFO (a transfer that failed counts for none)
};

struct ProgressReport {
  int32_t kind;    // a ProgressKind
  int32_t tag;     // the frame's or the request's tag (0 where it is not known)
  int64_t done;    // bytes so far (frames)
  int64_t total;   // bytes of the whole frame, header included (frames)
  double seconds;  // waited so far (waits)
  double limit;    // the longest the wait may take (waits)
};

typedef void (*ProgressObserver)(const ProgressReport* report);

// Installs the observer of every later report; null removes it.
void progressObserve(ProgressObserver observer);

// Hands a report to the observer, if there is one. Called from polling loops,
// so the observer must be quick and must not call back into the channel.
void progressReport(const ProgressReport& report);
