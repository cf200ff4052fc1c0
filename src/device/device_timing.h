// DeviceTiming: how long each wait of the device link may take. The defaults are
// the product's values and are set here only; tests shrink them.
#pragma once

namespace pinwatch {

struct DeviceTiming {
  int passMs = 20;              // pause between passes of the polling thread
  int resolveTimeoutMs = 3000;  // a name lookup gives up after this long
  int connectTimeoutMs = 3000;  // a connect gives up after this long
  int sendTimeoutMs = 3000;     // the send time-out: the wait to hand the request over
  int replyIdleMs = 3000;       // the reply ends after this long without a byte
  int replyTotalMs = 5000;      // ... or this long after the request was sent
};

}  // namespace pinwatch
