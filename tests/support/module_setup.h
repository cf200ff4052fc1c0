// What every module test and benchmark does before it lets the module open a
// socket, in one place: where the built module is, whether this process may let it
// connect at all, the simulator it polls, and the settings file that points it there.
//
// The settings seed is a safety rule: the module's built-in address is a real
// device's, and a Connect with default settings would reach for it. Every test and
// benchmark writes LoopbackSettings before its first Connect.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace pinwatch::test {

// The one address that module tests and benchmarks let the module poll.
inline constexpr char kLoopbackAddress[] = "127.0.0.1";

// The [Device] section naming `address`:`port`, then `moreLines` (each ending in
// "\r\n"), as a settings file's text.
std::string DeviceSettings(const std::string& address, const std::string& port,
                           const std::string& moreLines = "");
// The start of every seed: the [Device] section naming 127.0.0.1, with no port yet.
std::string LoopbackAddressSettings();
// The seed: the module polls 127.0.0.1 at `port`.
std::string LoopbackSettings(int port, const std::string& moreLines = "");
std::string LoopbackSettings(const std::string& port, const std::string& moreLines = "");

// The built module as this build's loader takes it: Pinwatch.so natively, the Wine
// path of Pinwatch.dll in the Windows build.
std::string BuiltModulePath();
// The test build of the module whose passes take 2 ms instead of 20 ms: its link
// goes down after 1000 ticks as ever, about 2 s instead of 20 s. For the tests of
// what happens at link down, not of when (those load the built module).
std::string QuickTickModulePath();

// Whether the module's sockets cannot leave this machine: natively, this process
// sits in a loopback-only network namespace; under Wine the launcher has checked
// that the whole run does (wineserver included) before the program started.
bool SocketsStayOnLoopback();

// The simulator a module test polls: a pe08-sim of its own, started with `args` on
// a free loopback port and ended with the object. Natively a child process; under
// Wine one that the broker of the test's launcher (tests/wine/with-sim.sh) starts.
class PolledSim {
 public:
  explicit PolledSim(const std::vector<std::string>& args);
  ~PolledSim();
  PolledSim(const PolledSim&) = delete;
  PolledSim& operator=(const PolledSim&) = delete;

  // Listening; otherwise problem() says why not.
  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& problem() const { return problem_; }

 private:
  struct Process;  // the platform's simulator
  std::unique_ptr<Process> process_;
  int port_ = 0;
  std::string problem_;
};

}  // namespace pinwatch::test
