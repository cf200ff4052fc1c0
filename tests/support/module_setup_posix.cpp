// The module tests' setup natively: Pinwatch.so, the namespace read from /proc, a
// simulator of the test's own through SimProcess.
#include "support/loaded_plugin.h"
#include "support/module_setup.h"
#include "support/sim_process.h"

namespace pinwatch::test {

std::string BuiltModulePath() { return PINWATCH_MODULE_PATH; }

std::string QuickTickModulePath() { return PINWATCH_QUICK_TICK_MODULE_PATH; }

bool SocketsStayOnLoopback() { return InLoopbackOnlyNamespace(); }

struct PolledSim::Process {
  explicit Process(const std::vector<std::string>& args) : sim(PE08_SIM_PATH, args) {}
  SimProcess sim;
};

PolledSim::PolledSim(const std::vector<std::string>& args)
    : process_(std::make_unique<Process>(args)) {
  if (process_->sim.running()) {
    port_ = process_->sim.port();
  } else {
    problem_ = "pe08-sim did not start listening (its stderr is above)";
  }
}

PolledSim::~PolledSim() = default;

}  // namespace pinwatch::test
