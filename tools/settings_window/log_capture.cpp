// SettingsLogCapture over the plugin-wide host callback registry of the base layer.
#include "settings_window/log_capture.h"

#include <string>

#include "base/host_callbacks.h"
#include "base/log.h"

namespace pinwatch::settings_window {

SettingsLogCapture::SettingsLogCapture() {
  CLog::Instance();  // the prefix exists before the first line
  PluginHostCallbacks().SetCallbacks(this, &SettingsLogCapture::Log, nullptr, nullptr);
}

SettingsLogCapture::~SettingsLogCapture() {
  PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
}

void PINWATCH_CALL SettingsLogCapture::Log(void* cookie, const char* text) {
  try {
    static_cast<SettingsLogCapture*>(cookie)->lines_.push_back(LogMessageOf(text));
  } catch (...) {
    // A line lost to a full memory is no reason to end the program.
  }
}

std::string LogMessageOf(const char* text) {
  std::string line = text == nullptr ? std::string() : std::string(text);
  if (!line.empty() && line.front() == '<') {
    const std::size_t end = line.find("> ");
    if (end != std::string::npos) {
      line.erase(0, end + 2);
    }
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

}  // namespace pinwatch::settings_window
