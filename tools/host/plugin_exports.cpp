// Resolution of the plugin's exports by name.
#include "host/plugin_exports.h"

#include <iterator>
#include <string_view>
#include <type_traits>

namespace pinwatch::host {

namespace {

// Every slot below is bound under the name at its index in the host's list.
constexpr bool NameAt(std::size_t index, std::string_view name) {
  // Through string_view the characters are compared, not the pointers, and the check can run at
  // compile time.
  return std::string_view(kPluginExportNames[index]) == name;
}
static_assert(std::size(kPluginExportNames) == 16, "the host knows 16 exports");
// Names and slots are matched by position alone, so this pins the order that the bind calls below
// rely on. If two names in the list changed places, an address would land in a slot of another
// function type, and the cast would hide it. Change the list, this check and the calls together.
static_assert(NameAt(0, "GetPhoneInterfaceDescription") && NameAt(1, "SetCallbacks") &&
              NameAt(2, "GetPhoneCapabilities") && NameAt(3, "ShowSettings") &&
              NameAt(4, "Connect") && NameAt(5, "Disconnect") && NameAt(6, "GetPhoneSettings") &&
              NameAt(7, "SavePhoneSettings") && NameAt(8, "SetRegistrationState") &&
              NameAt(9, "SetCallState") && NameAt(10, "Ring") &&
              NameAt(11, "SetPagingTxCallback") && NameAt(12, "SetPagingTxState") &&
              NameAt(13, "SetClearDialCallback") && NameAt(14, "SetSetVariableCallback") &&
              NameAt(15, "SetClearVariableCallback"));

}  // namespace

// Slots that are found get filled even when others are missing, so a non-empty result still leaves
// `exports` partly usable. A missing entry is not written at all: it is null only if the caller
// passed it in as null.
std::vector<std::string> ResolvePluginExports(const LoadedLibrary& library,
                                              PluginExports& exports) {
  std::vector<std::string> missing;
  std::size_t index = 0;
  auto bind = [&](auto& slot) {
    // The index moves on before the look-up, so a missing export still uses up its name. Without
    // "Ring" at index 10, the next slot still gets index 11, "SetPagingTxCallback".
    const char* name = kPluginExportNames[index++];
    void* address = library.Symbol(name);
    if (address == nullptr) {
      missing.emplace_back(name);
      return;
    }
    // decltype(slot) is a reference type, hence remove_reference_t. The cast cannot check the
    // function's real signature.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
  bind(exports.GetPhoneInterfaceDescription);
  bind(exports.SetCallbacks);
  bind(exports.GetPhoneCapabilities);
  bind(exports.ShowSettings);
  bind(exports.Connect);
  bind(exports.Disconnect);
  bind(exports.GetPhoneSettings);
  bind(exports.SavePhoneSettings);
  bind(exports.SetRegistrationState);
  bind(exports.SetCallState);
  bind(exports.Ring);
  bind(exports.SetPagingTxCallback);
  bind(exports.SetPagingTxState);
  bind(exports.SetClearDialCallback);
  bind(exports.SetSetVariableCallback);
  bind(exports.SetClearVariableCallback);
  return missing;
}

}  // namespace pinwatch::host
