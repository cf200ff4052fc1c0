// LoadedPlugin for the module-level tests.
#include "integration/loaded_plugin.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace pinwatch::testing {

// Gives each object its own copy of the module and reaches the exports through function pointers
// looked up by name. The constructor makes the folder, copies and loads the module, then fills the
// pointers; a failed dlopen or an absent export goes into missingExports_ and makes loaded()
// false. The pointers are set only once dlopen has succeeded, so check loaded() before calling
// through them. The settings file lives beside the copy, and the destructor unloads the module
// before it deletes the folder.
LoadedPlugin::LoadedPlugin(const std::string& modulePath) {
  char pattern[] = "/tmp/pinwatch-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return;
  }
  folder_ = pattern;
  const std::string copy = folder_ + "/Pinwatch.so";
  std::filesystem::copy_file(modulePath, copy);
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    missingExports_.push_back(std::string("dlopen: ") + dlerror());
    return;
  }
  // Goes through the whole list instead of stopping at the first gap, so a failing test can print
  // every absent name.
  for (const char* name : kPluginExportNames) {
    if (Symbol(name) == nullptr) {
      missingExports_.push_back(name);
    }
  }
  GetPhoneInterfaceDescription =
      Export<GetPhoneInterfaceDescriptionFn>("GetPhoneInterfaceDescription");
  SetCallbacks = Export<SetCallbacksFn>("SetCallbacks");
  GetPhoneCapabilities = Export<GetPhoneCapabilitiesFn>("GetPhoneCapabilities");
  ShowSettings = Export<ShowSettingsFn>("ShowSettings");
  Connect = Export<ConnectFn>("Connect");
  Disconnect = Export<DisconnectFn>("Disconnect");
  GetPhoneSettings = Export<GetPhoneSettingsFn>("GetPhoneSettings");
  SavePhoneSettings = Export<SavePhoneSettingsFn>("SavePhoneSettings");
  SetRegistrationState = Export<SetRegistrationStateFn>("SetRegistrationState");
  SetCallState = Export<SetCallStateFn>("SetCallState");
  Ring = Export<RingFn>("Ring");
  SetPagingTxCallback = Export<SetPagingTxCallbackFn>("SetPagingTxCallback");
  SetPagingTxState = Export<SetPagingTxStateFn>("SetPagingTxState");
  SetClearDialCallback = Export<SetClearDialCallbackFn>("SetClearDialCallback");
  SetSetVariableCallback = Export<SetSetVariableCallbackFn>("SetSetVariableCallback");
  SetClearVariableCallback = Export<SetClearVariableCallbackFn>("SetClearVariableCallback");
}

LoadedPlugin::~LoadedPlugin() {
  Unload();
  if (!folder_.empty()) {
    // With an error_code remove_all reports a failure there instead of throwing, which in a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void LoadedPlugin::Unload() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    // The null handle makes the destructor's later Unload do nothing after an explicit one, and
    // makes Symbol return null.
    handle_ = nullptr;
  }
}

void* LoadedPlugin::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

void LoadedPlugin::WriteSettings(const std::string& text) const {
  std::ofstream(settingsPath(), std::ios::binary) << text;
}

std::string LoadedPlugin::ReadSettings() const {
  std::ifstream in(settingsPath(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void LoadedPlugin::RegisterHost(HostRecorder& recorder) {
  PhoneInterfaceDescription description{};
  GetPhoneInterfaceDescription(&description);
  // The recorder given here is also the cookie that the variable callbacks below receive, as they
  // are registered without one.
  SetCallbacks(&recorder, &HostRecorder::Log, nullptr, nullptr);
  SetSetVariableCallback(&HostRecorder::Set);
  SetClearVariableCallback(&HostRecorder::Clear);
  PhoneCapabilities* capabilities = nullptr;
  GetPhoneCapabilities(&capabilities);
  PhoneSettings settings{};
  GetPhoneSettings(&settings);
}

bool InLoopbackOnlyNamespace() {
  std::ifstream devices("/proc/self/net/dev");
  std::string line;
  int lineNumber = 0;
  bool sawLoopback = false;
  while (std::getline(devices, line)) {
    if (++lineNumber <= 2) {
      continue;  // headers
    }
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Names are padded on the left, so "    lo" becomes "lo" before the comparison.
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") {
      return false;
    }
    sawLoopback = true;
  }
  // A list that is empty or cannot be read gives false, so the tests skip.
  return sawLoopback;
}

}  // namespace pinwatch::testing
