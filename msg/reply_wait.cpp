// Replies belong to their requests. The module's reply repeats the request's
// tag, so a reply of another tag is stale: an earlier exchange's answer that
// came after its time-out, or the answer to a request of a run that was killed
// while the module was still working on it. Such a reply is dropped. A stale
// reply with the same tag as the one awaited cannot be told apart from the
// awaited one and is taken as it; no request is sent to find out, because a
// module is only sure to serve the requests of the update itself.
#include <cstdio>

#include "common/clock.h"
#include "common/console.h"
#include "common/progress.h"
#include "msg/exchange.h"
#include "msg/msg.h"

namespace msg_detail {

int32_t sendRequest(LwfChannel* channel, int32_t tag, const void* body, int32_t length) {
  return lwf_write(channel, tag, length, body, 4) == 0 ? 0 : -1;
}

namespace {

int32_t unanswered(int32_t status) {
  ++msgRequestsUnanswered;
  return status;
}

}  // namespace

int32_t awaitReply(LwfChannel* channel, int32_t tag, int32_t waitSeconds, ReplyTake take,
                   bool leftInPlace, const char* operation) {
  bool timing = false;
  double start = 0;
  payloadInLen = 0;
  int32_t status = take(channel);
  for (;;) {
    if (status == LWF_OK && msgTagIn != tag) {
      consolePrintf(consoleErr, "%s: stale reply (tag=0x%x) dropped, awaiting the reply to 0x%x\n",
                   operation, static_cast<unsigned>(msgTagIn), static_cast<unsigned>(tag));
      if (leftInPlace) (void)lwf_dispose(channel);
      // Nothing of the dropped reply may pass for the awaited one.
      msgTagIn = 0;
      payloadInLen = 0;
      status = take(channel);
      continue;
    }
    if (status == LWF_OK) return status;
    if (status != LWF_NOT_YET) return unanswered(status);
    if (!timing) {
      start = elapsedSeconds();
      timing = true;
    }
    double waited = elapsedSeconds() - start;
    if (waited > waitSeconds) return unanswered(LWF_NOT_YET);
    progressReport({PROGRESS_REPLY_WAIT, tag, 0, 0, waited, double(waitSeconds)});
    sleepMilliseconds(REPLY_POLL_MS);
    status = take(channel);
  }
}

}  // namespace msg_detail
