// Sims natively: pe08-sim through the tests' simulator launcher.
#include <array>
#include <string>
#include <vector>

#include "plugin_under_test.h"
#include "support/sim_process.h"

namespace pinwatch::bench {
namespace {

constexpr std::size_t kKinds = static_cast<std::size_t>(SimKind::kLinkDown) + 1;

std::vector<std::string> SimArguments(SimKind kind) {
  std::vector<std::string> args = {"--inputs", kSimInputs};
  switch (kind) {
    case SimKind::kNormal:
    case SimKind::kLinkDown:
      break;
    case SimKind::kBlackhole:
      args.insert(args.end(), {"--fault", "blackhole"});
      break;
    case SimKind::kSilent:
      args.insert(args.end(), {"--fault", "silent"});
      break;
    case SimKind::kDrip:
      args.insert(args.end(), {"--fault", "drip", "--drip-ms", "10"});
      break;
  }
  return args;
}

}  // namespace

// Started on first use; a stopped one is started afresh when asked for again.
struct Sims::State {
  std::array<std::unique_ptr<test::SimProcess>, kKinds> sims;
};

Sims::Sims() : state_(std::make_unique<State>()) {}

Sims::~Sims() = default;

int Sims::Port(SimKind kind) {
  std::unique_ptr<test::SimProcess>& sim = state_->sims[static_cast<std::size_t>(kind)];
  if (sim == nullptr || !sim->running()) {
    sim = std::make_unique<test::SimProcess>(PE08_SIM_PATH, SimArguments(kind));
  }
  return sim->running() ? sim->port() : 0;
}

bool Sims::Stop(SimKind kind) {
  std::unique_ptr<test::SimProcess>& sim = state_->sims[static_cast<std::size_t>(kind)];
  if (sim == nullptr) {
    return false;
  }
  sim.reset();  // SIGTERM, then waits for the end
  return true;
}

}  // namespace pinwatch::bench
