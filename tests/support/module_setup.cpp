// The settings seed, the same on both platforms.
#include "support/module_setup.h"

namespace pinwatch::test {

// `moreLines` goes in unchanged right after the port, so it still belongs to [Device]:
// "PollPeriodMs=1000\r\n" becomes the fourth line.
std::string DeviceSettings(const std::string& address, const std::string& port,
                           const std::string& moreLines) {
  return "[Device]\r\nAddress=" + address + "\r\nPort=" + port + "\r\n" + moreLines;
}

std::string LoopbackAddressSettings() {
  return std::string("[Device]\r\nAddress=") + kLoopbackAddress + "\r\n";
}

std::string LoopbackSettings(const std::string& port, const std::string& moreLines) {
  return LoopbackAddressSettings() + "Port=" + port + "\r\n" + moreLines;
}

// std::to_string makes the argument a std::string, which selects the overload above instead of
// calling this one again.
std::string LoopbackSettings(int port, const std::string& moreLines) {
  return LoopbackSettings(std::to_string(port), moreLines);
}

}  // namespace pinwatch::test
