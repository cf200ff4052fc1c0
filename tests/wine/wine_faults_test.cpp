// The fault matrix through Pinwatch.dll under Wine: every simulator fault of the
// table the native module tests poll (support/fault_matrix.h), with the same
// expectations: the poll's log lines with Winsock's error numbers, the input byte
// or none, the next poll a period later, a prompt Disconnect. Each row has its own
// copy of the module and its own simulator, and all rows poll at once: each waits
// out a poll period, which one after another would add minutes to the Wine run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/brokered_sim.h"
#include "support/fault_matrix.h"
#include "support/host_recorder.h"
#include "support/wine_plugin.h"

namespace pinwatch::test {
namespace {

struct RunningRow {
  const SimFaultRow* row;
  std::unique_ptr<BrokeredSim> sim;
  std::unique_ptr<WinePlugin> plugin;
  std::unique_ptr<HostRecorder> host;
  std::unique_ptr<FaultPoll> poll;
};

TEST(WineFaultMatrix, EveryFaultEndsInItsLogLineNextPollOnTimeDisconnectPrompt) {
  std::vector<RunningRow> rows;
  for (const SimFaultRow& row : SimFaultRows()) {
    RunningRow running{&row, nullptr, nullptr, nullptr, nullptr};
    std::vector<std::string> args = {"--inputs", kFaultSimInputs};
    args.insert(args.end(), row.simArgs.begin(), row.simArgs.end());
    running.sim = std::make_unique<BrokeredSim>(args);
    ASSERT_TRUE(running.sim->running()) << row.name << ": " << running.sim->error();
    running.plugin = std::make_unique<WinePlugin>();
    ASSERT_TRUE(running.plugin->loaded())
        << row.name << ": " << ::testing::PrintToString(running.plugin->missingExports());
    running.host = std::make_unique<HostRecorder>();
    running.poll =
        std::make_unique<FaultPoll>(row, *running.plugin, *running.host, running.sim->port());
    rows.push_back(std::move(running));
  }
  for (RunningRow& running : rows) {
    running.poll->Finish();
  }
  for (const RunningRow& running : rows) {
    SCOPED_TRACE(running.row->name);
    running.poll->Check();
  }
}

}  // namespace
}  // namespace pinwatch::test
