// The plugin's binary interface towards the host: the records that cross the
// boundary, the host callbacks and the 16 exported functions with their types.
// Shared by the plugin, the host harness and the tests. Texts are NUL-terminated
// 8-bit strings; on 32-bit Windows every function uses stdcall.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pinwatch/calling_convention.h"

extern "C" {

// Filled by the plugin into a record that the host owns.
struct PhoneInterfaceDescription {
  std::int32_t first;   // always 1
  std::int32_t second;  // always 0
};

// Owned by the plugin; the host receives a pointer valid for the module's life.
struct PhoneCapabilities {
  std::int32_t reserved;      // always 0
  std::uint8_t settingsRead;  // set to 1 by GetPhoneSettings
};

// Owned by the host; the plugin writes only `first`.
struct PhoneSettings {
  std::int32_t first;
};

// Host callbacks; `cookie` is the value the host gave to SetCallbacks.
typedef void(PINWATCH_CALL* LogCallback)(void* cookie, const char* text);
typedef int(PINWATCH_CALL* SetVariableCallback)(void* cookie, const char* name, const char* value);
typedef int(PINWATCH_CALL* ClearVariableCallback)(void* cookie, const char* name);
// Callbacks the plugin stores and never calls; their signatures are the host's matter.
typedef void(PINWATCH_CALL* OpaqueHostCallback)();

// The exports, as the host declares them.
typedef void(PINWATCH_CALL* GetPhoneInterfaceDescriptionFn)(PhoneInterfaceDescription*);
typedef void(PINWATCH_CALL* SetCallbacksFn)(void* cookie, LogCallback log,
                                            OpaqueHostCallback second, OpaqueHostCallback third);
typedef void(PINWATCH_CALL* GetPhoneCapabilitiesFn)(PhoneCapabilities** capabilities);
typedef int(PINWATCH_CALL* ShowSettingsFn)(void* parentWindow);
typedef int(PINWATCH_CALL* ConnectFn)();
typedef int(PINWATCH_CALL* DisconnectFn)();
typedef int(PINWATCH_CALL* GetPhoneSettingsFn)(PhoneSettings*);
typedef int(PINWATCH_CALL* SavePhoneSettingsFn)(PhoneSettings*);
typedef int(PINWATCH_CALL* SetRegistrationStateFn)(int state);
typedef int(PINWATCH_CALL* SetCallStateFn)(int state, int detail);
typedef int(PINWATCH_CALL* RingFn)(int state);
typedef void(PINWATCH_CALL* SetPagingTxCallbackFn)(OpaqueHostCallback);
typedef int(PINWATCH_CALL* SetPagingTxStateFn)(int state);
typedef void(PINWATCH_CALL* SetClearDialCallbackFn)(OpaqueHostCallback);
typedef void(PINWATCH_CALL* SetSetVariableCallbackFn)(SetVariableCallback);
typedef void(PINWATCH_CALL* SetClearVariableCallbackFn)(ClearVariableCallback);

}  // extern "C"

// Layouts the host relies on.
static_assert(sizeof(PhoneInterfaceDescription) == 8,
              "PhoneInterfaceDescription is two 32-bit words");
static_assert(sizeof(PhoneCapabilities) == 8, "PhoneCapabilities occupies 8 bytes");
static_assert(offsetof(PhoneCapabilities, settingsRead) == 4, "the flag lies at offset 4");
static_assert(sizeof(PhoneSettings) == 4, "the plugin writes only the first 32-bit field");

// The module's exports in the host's order, as X(name): each function `name` has
// the type `nameFn` above. Code that handles all 16 (the host's look-up, the tests)
// expands this list instead of keeping a list of its own.
#define PINWATCH_FOR_EACH_EXPORT(X) \
  X(GetPhoneInterfaceDescription)   \
  X(SetCallbacks)                   \
  X(GetPhoneCapabilities)           \
  X(ShowSettings)                   \
  X(Connect)                        \
  X(Disconnect)                     \
  X(GetPhoneSettings)               \
  X(SavePhoneSettings)              \
  X(SetRegistrationState)           \
  X(SetCallState)                   \
  X(Ring)                           \
  X(SetPagingTxCallback)            \
  X(SetPagingTxState)               \
  X(SetClearDialCallback)           \
  X(SetSetVariableCallback)         \
  X(SetClearVariableCallback)

// The names under which the module exports its functions, in the host's order.
#define PINWATCH_EXPORT_NAME(name) #name,
inline constexpr const char* kPluginExportNames[] = {
    PINWATCH_FOR_EACH_EXPORT(PINWATCH_EXPORT_NAME)};
#undef PINWATCH_EXPORT_NAME
