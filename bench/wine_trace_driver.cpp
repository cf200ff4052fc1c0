// The calls of one Connect, one idle second and one Disconnect, for counting under
// Wine's relay and server traces (bench/wine-trace.sh): Pinwatch.dll through its
// exports, polling the simulator whose port PE08_SIM_PORT_NORMAL holds. Three
// cycles, so that the last one meets a process in which everything that happens
// once (the first Winsock start, the first thread) has happened. Each phase is
// opened by a call of SetLastError with a mark that the trace shows, 0xC0FFEE00 +
//   1 Connect called   2 Connect returned   3 idle second begins   4 it ends
//   5 Disconnect called   6 Disconnect returned
// The benchmark's own Winsock start stays in place throughout, as a host's would.
//
// Usage: pinwatch_trace_driver.exe
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_host.h"
#include "floors.h"
#include "plugin_under_test.h"

namespace {

using pinwatch::bench::BenchHost;
using pinwatch::bench::PluginUnderTest;

void Mark(DWORD phase) { SetLastError(0xC0FFEE00u | phase); }

}  // namespace

int main() {
  constexpr int kCycles = 3;
  if (!pinwatch::bench::StartSocketLibrary()) {
    std::fprintf(stderr, "pinwatch_trace_driver.exe: WSAStartup failed\n");
    return 1;
  }
  PluginUnderTest plugin;
  if (!plugin.loaded()) {
    std::fprintf(stderr, "pinwatch_trace_driver.exe: %s\n", plugin.problem().c_str());
    return 1;
  }
  pinwatch::bench::Sims sims;
  const int port = sims.Port(pinwatch::bench::SimKind::kNormal);
  BenchHost host;
  plugin.RegisterHost(host);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // The settings file names 127.0.0.1 before any Connect.
    if (port == 0 || !plugin.PointAt(port)) {
      std::fprintf(stderr, "pinwatch_trace_driver.exe: no simulator, or no settings file\n");
      return 1;
    }
    host.Reset();
    Mark(1);
    const int connected = plugin.Connect();
    Mark(2);
    if (connected != 0 || !host.WaitForStates(1, std::chrono::seconds(5))) {
      plugin.Disconnect();
      std::fprintf(stderr, "pinwatch_trace_driver.exe: no state from the simulator\n");
      return 1;
    }
    // Past the first poll: only passes follow, 50 of them in the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Mark(3);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Mark(4);
    Mark(5);
    plugin.Disconnect();
    Mark(6);
  }
  return 0;
}
