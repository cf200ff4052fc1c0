// The table of socket calls that the device's failure paths go through.
#include "device/socket_calls.h"

namespace pinwatch {

DeviceSocketCalls& ActiveDeviceSocketCalls() {
  static DeviceSocketCalls calls;
  return calls;
}

}  // namespace pinwatch
