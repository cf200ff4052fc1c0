// The system under test: the plugin module loaded the way the host loads it (a
// private copy in a fresh folder, through dlopen or LoadLibrary) and driven through
// its exports, and the pe08-sim instances it polls on 127.0.0.1.
//
// The loading and the simulators are platform matters (plugin_under_test_posix.cpp,
// plugin_under_test_win.cpp); natively the benchmark starts its simulators itself,
// under Wine the launcher script does and passes their ports in the environment.
//
// Threads: benchmark thread only.
#pragma once

#include <memory>
#include <string>

#include "bench_host.h"
#include "pinwatch/plugin_api.h"

namespace pinwatch::bench {

// Every benchmark points the plugin at this address, and at nothing else.
inline constexpr char kLoopbackHost[] = "127.0.0.1";
// The inputs the simulators report, and the byte they read as.
inline constexpr char kSimInputs[] = "10100101";
inline constexpr int kSimState = 0xA5;
// The product's poll period and pass, and the passes without a state after which
// the link is reported down.
inline constexpr double kPollPeriodSeconds = 10.0;
inline constexpr double kPassSeconds = 0.020;
inline constexpr int kTicksUntilLinkDown = 1000;

class PluginUnderTest {
 public:
  PluginUnderTest();
  ~PluginUnderTest();
  PluginUnderTest(const PluginUnderTest&) = delete;
  PluginUnderTest& operator=(const PluginUnderTest&) = delete;

  // Whether the module loaded with every export the benchmarks call; `problem`
  // says what went wrong otherwise.
  bool loaded() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // The host's usual start, with `host`'s callbacks: description, callbacks,
  // capabilities, settings record.
  void RegisterHost(BenchHost& host);
  // Writes the settings file beside the module so that the next Connect polls
  // `address`:`port`, and reads it back; when the file named that address already,
  // it is left as the plugin wrote it. Connect is called only after this has
  // succeeded, so the plugin never polls its built-in default address.
  bool PointAt(const std::string& address, int port);
  // The exports; Connect refuses (returns -1) until PointAt has succeeded.
  int Connect();
  int Disconnect();

 private:
  struct Module;  // the platform's loaded copy
  std::unique_ptr<Module> module_;
  std::string settingsPath_;
  std::string problem_;
  bool pointed_ = false;
  std::string pointedAt_;  // address:port of the last successful PointAt
  GetPhoneInterfaceDescriptionFn getPhoneInterfaceDescription_ = nullptr;
  SetCallbacksFn setCallbacks_ = nullptr;
  GetPhoneCapabilitiesFn getPhoneCapabilities_ = nullptr;
  GetPhoneSettingsFn getPhoneSettings_ = nullptr;
  SetSetVariableCallbackFn setSetVariableCallback_ = nullptr;
  SetClearVariableCallbackFn setClearVariableCallback_ = nullptr;
  ConnectFn connect_ = nullptr;
  DisconnectFn disconnect_ = nullptr;
};

// The simulators the benchmarks poll, one per behaviour.
enum class SimKind {
  kNormal,     // answers at once
  kBlackhole,  // connections never complete
  kSilent,     // reads the request, never answers nor closes
  kDrip,       // the reply one byte every 10 ms
  kLinkDown,   // answers until Stop, then refuses
};

class Sims {
 public:
  Sims();
  ~Sims();
  Sims(const Sims&) = delete;
  Sims& operator=(const Sims&) = delete;

  // The port of a running simulator of `kind`; 0 when there is none.
  int Port(SimKind kind);
  // Ends the simulator of `kind`: its port refuses connections once this returns
  // true.
  bool Stop(SimKind kind);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A name that resolves slowly in this namespace (PINWATCH_SLOW_NAME, which the
// launcher sets when it has made the resolver answer nothing); empty when none.
std::string SlowResolvingName();

}  // namespace pinwatch::bench
