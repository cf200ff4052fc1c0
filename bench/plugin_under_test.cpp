// PluginUnderTest: the host's call order and the settings file, over the tests'
// LoadedPlugin on both platforms.
#include "plugin_under_test.h"

#include <cstdlib>

namespace pinwatch::bench {

PluginUnderTest::PluginUnderTest() : plugin_(test::BuiltModulePath()) {
  if (!plugin_.loaded()) {
    problem_ = "cannot load " + test::BuiltModulePath() + ":";
    for (const std::string& missing : plugin_.missingExports()) {
      problem_ += " " + missing;
    }
  }
}

void PluginUnderTest::RegisterHost(BenchHost& host) {
  plugin_.RegisterHost(&host, &BenchHost::Log, &BenchHost::Set, &BenchHost::Clear);
}

bool PluginUnderTest::PointAt(int port, const std::string& name) {
  const std::string text = name.empty() ? test::LoopbackSettings(port)
                                        : test::DeviceSettings(name, std::to_string(port));
  if (pointed_ && text == pointedText_) {
    // The file as the last Disconnect left it still names this address: as in real
    // use, Disconnect then finds nothing to write.
    return true;
  }
  plugin_.WriteSettings(text);
  pointed_ = plugin_.ReadSettings() == text;
  pointedText_ = pointed_ ? text : std::string();
  return pointed_;
}

std::string SlowResolvingName() {
  const char* name = std::getenv("PINWATCH_SLOW_NAME");
  return name != nullptr ? name : "";
}

}  // namespace pinwatch::bench
