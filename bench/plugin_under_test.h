// The system under test: the plugin module loaded the way the host loads it,
// through the tests' LoadedPlugin (a private copy in a fresh folder, the one plugin
// loader), driven through its exports, and the pe08-sim instances it polls on
// 127.0.0.1.
//
// The simulators are a platform matter (sims_posix.cpp, sims_win.cpp): natively
// the benchmark starts them itself, under Wine the launcher script does and passes
// their ports in the environment.
//
// Threads: benchmark thread only.
#pragma once

#include <memory>
#include <string>

#include "bench_host.h"
#include "support/loaded_plugin.h"
#include "support/module_setup.h"

namespace pinwatch::bench {

// Every benchmark points the plugin at this address, and at nothing else.
inline constexpr const char* kLoopbackHost = test::kLoopbackAddress;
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
  // Loads a private copy of the built module (test::BuiltModulePath()).
  PluginUnderTest();
  PluginUnderTest(const PluginUnderTest&) = delete;
  PluginUnderTest& operator=(const PluginUnderTest&) = delete;

  // Whether the module loaded with all its exports; `problem` says what went wrong
  // otherwise.
  bool loaded() const { return plugin_.loaded(); }
  const std::string& problem() const { return problem_; }

  // The host's usual start, with `host`'s callbacks: description, callbacks,
  // capabilities, settings record.
  void RegisterHost(BenchHost& host);
  // Writes the settings file beside the module so that the next Connect polls
  // 127.0.0.1:`port` (test::LoopbackSettings), or `name`:`port` when a name is
  // given, and reads it back; when the file named that address already, it is left
  // as the plugin wrote it. Connect is called only after this has succeeded, so the
  // plugin never polls its built-in default address.
  bool PointAt(int port, const std::string& name = std::string());
  // The exports; Connect refuses (returns -1) until PointAt has succeeded.
  int Connect() { return pointed_ ? plugin_.Connect() : -1; }
  int Disconnect() { return plugin_.Disconnect(); }
  // The settings file the plugin reads and writes.
  std::string settingsPath() const { return plugin_.settingsPath(); }

 private:
  test::LoadedPlugin plugin_;
  std::string problem_;
  bool pointed_ = false;
  std::string pointedText_;  // the settings text of the last successful PointAt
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
