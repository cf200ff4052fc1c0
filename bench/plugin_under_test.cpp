// PluginUnderTest: what is the same on both platforms, the host's call order and
// the settings file.
#include "plugin_under_test.h"

#include <cstdio>
#include <cstdlib>

namespace pinwatch::bench {

void PluginUnderTest::RegisterHost(BenchHost& host) {
  PhoneInterfaceDescription description{};
  getPhoneInterfaceDescription_(&description);
  setCallbacks_(&host, &BenchHost::Log, nullptr, nullptr);
  setSetVariableCallback_(&BenchHost::Set);
  setClearVariableCallback_(&BenchHost::Clear);
  PhoneCapabilities* capabilities = nullptr;
  getPhoneCapabilities_(&capabilities);
  PhoneSettings settings{};
  getPhoneSettings_(&settings);
}

bool PluginUnderTest::PointAt(const std::string& address, int port) {
  const std::string target = address + ":" + std::to_string(port);
  if (pointed_ && target == pointedAt_) {
    // The file as the last Disconnect left it still names this address: as in real
    // use, Disconnect then finds nothing to write.
    return true;
  }
  pointed_ = false;
  const std::string text =
      "[Device]\r\nAddress=" + address + "\r\nPort=" + std::to_string(port) + "\r\n";
  std::FILE* file = std::fopen(settingsPath_.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    return false;
  }
  std::string back(text.size() + 1, '\0');
  file = std::fopen(settingsPath_.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  back.resize(std::fread(&back[0], 1, back.size(), file));
  std::fclose(file);
  pointed_ = back == text;
  pointedAt_ = pointed_ ? target : std::string();
  return pointed_;
}

int PluginUnderTest::Connect() { return pointed_ ? connect_() : -1; }

int PluginUnderTest::Disconnect() { return disconnect_(); }

std::string SlowResolvingName() {
  const char* name = std::getenv("PINWATCH_SLOW_NAME");
  return name != nullptr ? name : "";
}

}  // namespace pinwatch::bench
