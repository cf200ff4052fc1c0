// The module's one Plugin and the module's unload.
#include <new>

#include "base/log.h"
#include "base/module_pin.h"
#include "plugin/inert_module.h"
#include "plugin/module_lifetime.h"
#include "plugin/module_timing.h"
#include "plugin/plugin.h"

namespace pinwatch {

// storage_ is left as it is: in an image handed out again after a pinned unload it
// holds the plugin that the thread left running still uses.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
ModulePlugin::ModulePlugin(const HostCallbacks& host, const ModulePathReading& module)
    : plugin_(ModuleIsInert() ? nullptr : new (storage_) Plugin(host, module)) {
  if (plugin_ != nullptr) {
    plugin_->SetDeviceTiming(kModuleDeviceTiming);
  }
}

ModulePlugin::~ModulePlugin() {
  if (plugin_ == nullptr) {
    return;
  }
  // No export gets past its start from here on.
  RefuseExportsForUnload();
  if (!processEnds_ && !ExportsEndedForUnload(kUnloadBoundMs)) {
    // The export returns into this code and goes on with the plugin: both stay.
    MakeModuleInert();
    plugin_->LetGoForUnload();
    if (PinModuleForProcessLifetime()) {
      KeepRuntimeForPinnedModule();
      return;
    }
    // Without the pin the code goes with the unload: the export must have left it
    // first, however long it takes. One on this very thread cannot be waited for.
    while (!ThisThreadIsInsideAnExport() && !ExportsEndedForUnload(kUnloadBoundMs)) {
    }
  }
  if (plugin_->EndForUnload()) {
    plugin_->~Plugin();
    ReleaseLogPrefix();
    ReleaseRuntimeAtUnload();
  } else {
    MakeModuleInert();
    KeepRuntimeForPinnedModule();
  }
}

void ModulePlugin::LeaveToProcessExit() {
  processEnds_ = true;
  if (plugin_ != nullptr) {
    plugin_->LeavePollingToProcessExit();
  }
}

}  // namespace pinwatch
