// End-to-end tests of the harness: RunHost and the export look-up against the fake
// plugin modules, no network.
#include "host/host_session.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loader/library_loader.h"
#include "loader/plugin_exports.h"

namespace pinwatch::host {

using loader::LoadedLibrary;
using loader::PluginExports;
using loader::ResolvePluginExports;
namespace {

// The lines of `text` without their time stamps and with addresses blanked out.
std::vector<std::string> Lines(const std::string& text) {
  // Static, so each pattern is compiled once. "[    0.000] unloaded" becomes "unloaded".
  static const std::regex stamp(R"(^\[ *\d+\.\d{3}\] )");
  // Addresses differ from run to run. The group keeps the words before them: "cookie 0x76fc60"
  // becomes "cookie <address>".
  static const std::regex address(R"((cookie|record at) 0x[0-9a-f]+)");
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // gtest's fatal assertions need a function returning void, so a line without a stamp is
    // reported here and still collected.
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    line = std::regex_replace(std::regex_replace(line, stamp, ""), address, "$1 <address>");
    lines.push_back(line);
  }
  return lines;
}

HostOptions RunOnce(const char* path) {
  HostOptions options;
  options.pluginPath = path;
  // With no time to run, the session disconnects straight after connecting and the tests do not
  // wait.
  options.runFor = std::chrono::milliseconds(0);
  return options;
}

TEST(RunHostTest, PlaysTheHostOrderAndPrintsEveryCallback) {
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(RunHost(RunOnce(FAKE_PLUGIN_PATH), std::nullopt, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  // The whole list is compared, so an extra, missing or swapped line fails. The order is fixed
  // because the fake's Connect waits for its worker's first pass, and its Disconnect joins the
  // worker before making callbacks of its own. The settings flag turns from 0 to 1 because
  // GetPhoneSettings changes the same record whose address GetPhoneCapabilities gave out.
  const std::vector<std::string> expected = {
      std::string("loading ") + FAKE_PLUGIN_PATH,
      "GetPhoneInterfaceDescription: 1 0",
      "SetCallbacks with cookie <address>",
      "log: Fake plugin loaded",
      "GetPhoneCapabilities: record at <address>, settings flag 0",
      "GetPhoneSettings returned 0, first field 1, settings flag 1",
      "log: <fake_plugin> Connect",
      "set fakeState = 165",
      "log: <fake_plugin> Value: 165",
      "set fakeConn = 1",
      "Connect returned 0",
      "connected for 0.000 s; Ctrl-C disconnects earlier",
      "time is up: disconnecting",
      "set fakeConn = 0",
      "clear fakeState",
      "log: <fake_plugin> Disconnect",
      "Disconnect returned 0",
      "unloaded",
  };
  EXPECT_EQ(Lines(out.str()), expected) << out.str();
}

TEST(RunHostTest, ReportsPluginFaultsAndItsResults) {
  std::ostringstream out;
  std::ostringstream err;
  // An unusual result from the plugin does not fail the run: RunHost still disconnects, unloads
  // and returns 0.
  ASSERT_EQ(RunHost(RunOnce(FAKE_PLUGIN_MISBEHAVES_PATH), std::nullopt, out, err), 0) << err.str();
  const std::string text = out.str();
  // The four wrong cookies are the worker's two sets in Connect, then one set and one clear in
  // Disconnect.
  for (const char* fragment :
       {"warning: set-variable callback got cookie", "warning: clear-variable callback got cookie",
        "set fakeState = 165", "Connect returned 1", "Disconnect returned 7",
        "warning: 4 callbacks came with a wrong cookie", "unloaded"}) {
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
  }
  // This fake's log calls carry the right cookie, so a warning about them would be false.
  EXPECT_EQ(text.find("warning: log callback"), std::string::npos) << text;
}

TEST(RunHostTest, MissingExportFailsBeforeAnyCall) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunHost(RunOnce(FAKE_PLUGIN_WITHOUT_RING_PATH), std::nullopt, out, err), 1);
  // The newline directly after the name makes sure that nothing else is appended to it.
  EXPECT_NE(err.str().find("lacks the export Ring\n"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("1 of 16 exports missing"), std::string::npos) << err.str();
  // The fake logs as soon as it gets its callbacks, so the absence of any log line shows that
  // SetCallbacks was not reached.
  EXPECT_EQ(out.str().find("log:"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("GetPhoneInterfaceDescription"), std::string::npos) << out.str();
}

TEST(RunHostTest, UnloadableFileFails) {
  std::ostringstream out;
  std::ostringstream err;
  const std::string path = std::string(FAKE_PLUGIN_PATH) + ".absent";
  EXPECT_EQ(RunHost(RunOnce(path.c_str()), std::nullopt, out, err), 1);
  // Only the start is compared, since the reason after the colon comes from the system and varies.
  EXPECT_EQ(err.str().rfind("pinwatch-host: cannot load " + path + ": ", 0), 0u) << err.str();
}

TEST(ResolvePluginExportsTest, FindsAllSixteenByPlainName) {
  std::string error;
  const auto library = LoadedLibrary::Open(FAKE_PLUGIN_PATH, error);
  ASSERT_TRUE(library) << error;
  PluginExports exports;
  // The result lists the missing names, so empty means that all were found.
  EXPECT_TRUE(ResolvePluginExports(*library, exports).empty());
  EXPECT_NE(exports.GetPhoneInterfaceDescription, nullptr);
  EXPECT_NE(exports.Connect, nullptr);
  EXPECT_NE(exports.Ring, nullptr);
  EXPECT_NE(exports.SetClearVariableCallback, nullptr);
  // Each slot holds its own function, not a neighbour's.
  EXPECT_EQ(reinterpret_cast<void*>(exports.Disconnect), library->Symbol("Disconnect"));
  // Two slots with swapped functions would both pass the null checks above; only comparing with a
  // separate look-up by name tells them apart.
  EXPECT_EQ(reinterpret_cast<void*>(exports.SetSetVariableCallback),
            library->Symbol("SetSetVariableCallback"));
}

TEST(ResolvePluginExportsTest, NamesEachMissingExport) {
  std::string error;
  const auto library = LoadedLibrary::Open(FAKE_PLUGIN_WITHOUT_RING_PATH, error);
  ASSERT_TRUE(library) << error;
  PluginExports exports;
  EXPECT_EQ(ResolvePluginExports(*library, exports), std::vector<std::string>{"Ring"});
  EXPECT_EQ(exports.Ring, nullptr);
  // One gap does not end the look-up: the other slots are still filled.
  EXPECT_NE(exports.SetPagingTxCallback, nullptr);
  EXPECT_EQ(library->Symbol("NoSuchExport"), nullptr);
}

}  // namespace
}  // namespace pinwatch::host
