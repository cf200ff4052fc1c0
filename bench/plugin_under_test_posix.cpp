// PluginUnderTest and Sims natively: Pinwatch.so through the tests' plugin loader,
// pe08-sim through the tests' simulator launcher.
#include <array>
#include <string>
#include <vector>

#include "plugin_under_test.h"
#include "support/loaded_plugin.h"
#include "support/sim_process.h"

namespace pinwatch::bench {

// Ties PluginUnderTest and Sims to the tests' own helpers. The constructor loads the module and
// copies its settings path and entry points into members, while Sims keeps one slot per SimKind,
// indexed by the enum value. Port fills a slot on demand and Stop empties it, so a benchmark can
// end one simulator without touching the others.
struct PluginUnderTest::Module {
  test::LoadedPlugin plugin{PINWATCH_MODULE_PATH};
};

// On a failed load, problem_ names each missing export and the constructor returns before any
// entry point is assigned, so callers must check the load first.
PluginUnderTest::PluginUnderTest() : module_(std::make_unique<Module>()) {
  test::LoadedPlugin& plugin = module_->plugin;
  if (!plugin.loaded()) {
    problem_ = "cannot load " PINWATCH_MODULE_PATH ":";
    for (const std::string& missing : plugin.missingExports()) {
      problem_ += " " + missing;
    }
    return;
  }
  settingsPath_ = plugin.settingsPath();
  getPhoneInterfaceDescription_ = plugin.GetPhoneInterfaceDescription;
  setCallbacks_ = plugin.SetCallbacks;
  getPhoneCapabilities_ = plugin.GetPhoneCapabilities;
  getPhoneSettings_ = plugin.GetPhoneSettings;
  setSetVariableCallback_ = plugin.SetSetVariableCallback;
  setClearVariableCallback_ = plugin.SetClearVariableCallback;
  connect_ = plugin.Connect;
  disconnect_ = plugin.Disconnect;
}

PluginUnderTest::~PluginUnderTest() = default;

namespace {

// Relies on kLinkDown being the last enumerator: its value 4 gives 5 slots. A kind added after it
// would index past the array.
constexpr std::size_t kKinds = static_cast<std::size_t>(SimKind::kLinkDown) + 1;

std::vector<std::string> SimArguments(SimKind kind) {
  std::vector<std::string> args = {"--inputs", kSimInputs};
  switch (kind) {
    case SimKind::kNormal:
    // Same arguments as kNormal, but a slot of its own, so stopping it leaves the normal simulator
    // running.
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

// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
Sims::~Sims() = default;

int Sims::Port(SimKind kind) {
  std::unique_ptr<test::SimProcess>& sim = state_->sims[static_cast<std::size_t>(kind)];
  if (sim == nullptr || !sim->running()) {
    sim = std::make_unique<test::SimProcess>(PE08_SIM_PATH, SimArguments(kind));
  }
  // A failed start gives 0, and the next call tries again.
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
