// The module tests' setup under Wine: Pinwatch.dll by its Wine path; the launcher
// (with-sim.sh, require-loopback-netns.sh) has started the simulator and checked
// the namespace before the program ran.
#include <cstdlib>

#include "support/module_setup.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {

std::string BuiltModulePath() { return WinePathOf(PINWATCH_DLL_PATH); }

bool SocketsStayOnLoopback() { return true; }

struct PolledSim::Process {};

PolledSim::PolledSim(const std::vector<std::string>&) {
  const char* text = std::getenv("PE08_SIM_PORT");
  const int port = text != nullptr ? std::atoi(text) : 0;
  if (port > 0 && port < 65536) {
    port_ = port;
  } else {
    problem_ = "no simulator port in PE08_SIM_PORT: run through the simulator launcher";
  }
}

PolledSim::~PolledSim() = default;

}  // namespace pinwatch::test
