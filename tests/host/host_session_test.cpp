// End-to-end tests of the harness: RunHost and the export look-up against the fake
// plugin modules, no network.
#include "host/host_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/load_error.h"
#include "loader/library_loader.h"
#include "loader/plugin_exports.h"

namespace pinwatch::host {

using loader::LoadedLibrary;
using loader::PluginExports;
using loader::ResolvePluginExports;
namespace {

// The lines of `text` without their time stamps and with addresses blanked out.
std::vector<std::string> Lines(const std::string& text) {
  // Matches a stamp such as "[  0.012] ": padding blanks, seconds, three decimals and one blank
  // after the bracket. Static, so that each pattern is compiled once.
  static const std::regex stamp(R"(^\[ *\d+\.\d{3}\] )");
  static const std::regex address(R"((cookie|record at) 0x[0-9a-f]+)");
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // EXPECT keeps going, so a line without a stamp is reported and still collected. A blank line
    // fails here too, which shows that the double newlines in the fake's log texts do not reach
    // the output.
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // The stamp goes first, then the address; $1 keeps the words before it, so "cookie 0x7f10"
    // becomes "cookie <address>".
    line = std::regex_replace(std::regex_replace(line, stamp, ""), address, "$1 <address>");
    lines.push_back(line);
  }
  return lines;
}

// A run time of zero still sees a whole first pass, because the fake's Connect waits for its
// worker to finish that pass before it returns.
HostOptions RunOnce(const char* path) {
  HostOptions options;
  options.pluginPath = path;
  options.runFor = std::chrono::milliseconds(0);
  return options;
}

TEST(RunHostTest, PlaysTheHostOrderAndPrintsEveryCallback) {
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(RunHost(RunOnce(FAKE_PLUGIN_PATH), std::nullopt, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  // The order is fixed although the poll runs on another thread: its lines all come before
  // "Connect returned 0" because Connect waits for them. The settings flag turns from 0 to 1
  // because the fake's GetPhoneSettings sets it in the record that GetPhoneCapabilities handed
  // out.
  const std::vector<std::string> expected = {
      std::string("loading ") + FAKE_PLUGIN_PATH,
      "GetPhoneInterfaceDescription: 1 0",
      "SetCallbacks with cookie <address>",
      "log: Fake plugin loaded",
      "GetPhoneCapabilities: record at <address>, settings flag 0",
      "GetPhoneSettings returned 0, first field 1, settings flag 1",
      "log: <fake_plugin> Connect",
      "log: <fake_plugin> Device: Connect to 127.0.0.1:80",
      "log: <fake_plugin> Connected to device",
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
      "module answered 1 of 1 polls",
  };
  // Comparing the whole list also catches an extra or a repeated line.
  EXPECT_EQ(Lines(out.str()), expected) << out.str();
}

// FAKE_PLUGIN_POLLS for one run of the harness.
class PollsOfTheRun {
 public:
  // The object has to live until RunHost returns, since the fake's worker reads the variable
  // during Connect.
  explicit PollsOfTheRun(const char* polls) { Set(polls); }
  // Unsets the variable, so that later tests get the fake's default of one answered poll.
  ~PollsOfTheRun() { Set(nullptr); }

 private:
  static void Set(const char* polls) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, which is what the destructor needs.
    _putenv_s("FAKE_PLUGIN_POLLS", polls != nullptr ? polls : "");
#else
    polls != nullptr ? setenv("FAKE_PLUGIN_POLLS", polls, 1) : unsetenv("FAKE_PLUGIN_POLLS");
#endif
  }
};

struct VerdictCase {
  const char* name;
  const char* polls;  // FAKE_PLUGIN_POLLS
  const char* verdict;
  // In the rows, 0 needs at least one ended poll and a state from every ended one; otherwise it is
  // 3.
  int status;
  const char* why = "";  // the line after the verdict, or "" for none
};

void PrintTo(const VerdictCase& row, std::ostream* out) { *out << row.name; }

class RunVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(RunVerdictTest, LastLineAndExitStatusSayWhetherEveryPollBroughtAState) {
  const VerdictCase& c = GetParam();
  PollsOfTheRun polls(c.polls);
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunHost(RunOnce(FAKE_PLUGIN_PATH), std::nullopt, out, err), c.status) << out.str();
  EXPECT_EQ(err.str(), "");
  std::vector<std::string> lines = Lines(out.str());
  // The reasons are printed after the verdict, so that line is checked and removed first. Without
  // an expected reason the verdict itself must be last, which makes an unexpected reason line fail
  // the test.
  if (*c.why != '\0') {
    // back() on an empty vector is undefined, hence ASSERT here and again before the verdict.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.why);
    lines.pop_back();
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), c.verdict);
}

// "nrarn" is five polls: one answered, two without the tag, two refused, and the reasons come in
// the order n, r. An open poll counts once another begins, so "oa" is 1 of 2, but not when
// Disconnect ends it, so "ao" is 1 of 1. With no ended poll, as for "o" and "-", the total is 0
// and the status is still 3.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunVerdictTest,
    ::testing::Values(
        VerdictCase{"EveryPollAnswered", "aaa", "module answered 3 of 3 polls", 0},
        VerdictCase{"OneRefused", "ara", "module answered 2 of 3 polls", 3,
                    "1 of 3 polls: WSA error 10061, nothing listens on 127.0.0.1:80, check Port"},
        VerdictCase{"AllRefused", "rr", "module answered 0 of 2 polls", 3,
                    "2 of 2 polls: WSA error 10061, nothing listens on 127.0.0.1:80, check Port"},
        // Each reason once, in the order it first came.
        VerdictCase{"TwoReasons", "nrarn", "module answered 1 of 5 polls", 3,
                    "2 of 5 polls: RX: <in> state not found, 127.0.0.1:80 answered with another "
                    "page, is it the PE-0-8?; 2 of 5 polls: WSA error 10061, nothing listens on "
                    "127.0.0.1:80, check Port"},
        // Two polls begin in a row: the first ended without a state.
        VerdictCase{"NextPollBeginsUnanswered", "oa", "module answered 1 of 2 polls", 3,
                    "1 of 2 polls: no reason logged"},
        // Disconnect cut the last poll short: not the module's failure.
        VerdictCase{"LastCutShortByDisconnect", "ao", "module answered 1 of 1 polls", 0},
        VerdictCase{"NoPollEnded", "o",
                    "module answered 0 of 0 polls (no poll ended before Disconnect: run longer, "
                    "--seconds 12 covers two polls)",
                    3},
        VerdictCase{"NoPollAtAll", "-",
                    "module answered 0 of 0 polls (no poll ended before Disconnect: run longer, "
                    "--seconds 12 covers two polls)",
                    3}),
    [](const ::testing::TestParamInfo<VerdictCase>& row) { return std::string(row.param.name); });

TEST(PlainLoadErrorTest, CommonWindowsErrorsInPlainWords) {
  // rfind with position 0 looks at the start alone, so a result of 0 means the text begins with
  // these words.
  EXPECT_EQ(
      PlainLoadError("error 193: Bad EXE format for %1").rfind("not a 32-bit Windows DLL; ", 0),
      0u);
  // The loader's own message is kept in brackets behind the plain words.
  EXPECT_NE(PlainLoadError("error 193: Bad EXE format for %1").find("(error 193: Bad EXE"),
            std::string::npos);
  EXPECT_EQ(PlainLoadError("error 126: Module not found")
                .rfind("file not found (or a DLL it needs is missing); ", 0),
            0u);
  // Other codes, and codes that only begin alike, pass unchanged.
  for (const char* other :
       {"error 5: Access denied", "error 1260: Blocked", "error 12600",
        "absent.so: cannot open shared object file: No such file or directory"}) {
    // 1260 and 12600 begin with the digits of 126 and must not be taken for it.
    EXPECT_EQ(PlainLoadError(other), other);
  }
}

TEST(RunHostTest, ReportsPluginFaultsAndItsResults) {
  std::ostringstream out;
  std::ostringstream err;
  // The status is 0 although Connect returned 1 and Disconnect 7: their results are printed, and
  // the answered poll decides.
  ASSERT_EQ(RunHost(RunOnce(FAKE_PLUGIN_MISBEHAVES_PATH), std::nullopt, out, err), 0) << err.str();
  const std::string text = out.str();
  // The four wrong cookies are fakeState and fakeConn set during the poll, then fakeConn set and
  // fakeState cleared in Disconnect.
  for (const char* fragment :
       {"warning: set-variable callback got cookie", "warning: clear-variable callback got cookie",
        "set fakeState = 165", "Connect returned 1", "Disconnect returned 7",
        "warning: 4 callbacks came with a wrong cookie", "unloaded"}) {
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << "\n" << text;
  }
  // The fake passes the right cookie to the log callback, so no warning may name it.
  EXPECT_EQ(text.find("warning: log callback"), std::string::npos) << text;
}

TEST(RunHostTest, MissingExportFailsBeforeAnyCall) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunHost(RunOnce(FAKE_PLUGIN_WITHOUT_RING_PATH), std::nullopt, out, err), 1);
  EXPECT_NE(err.str().find("lacks the export Ring\n"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("1 of 16 exports missing"), std::string::npos) << err.str();
  // The fake logs as soon as SetCallbacks is called, so the absence of a log line shows that the
  // run stopped before that.
  EXPECT_EQ(out.str().find("log:"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("GetPhoneInterfaceDescription"), std::string::npos) << out.str();
}

TEST(RunHostTest, UnloadableFileFails) {
  std::ostringstream out;
  std::ostringstream err;
  const std::string path = std::string(FAKE_PLUGIN_PATH) + ".absent";
  EXPECT_EQ(RunHost(RunOnce(path.c_str()), std::nullopt, out, err), 1);
  // Only the text up to the colon is fixed; the reason behind it comes from the system's loader.
  EXPECT_EQ(err.str().rfind("pinwatch-host: cannot load " + path + ": ", 0), 0u) << err.str();
}

TEST(ResolvePluginExportsTest, FindsAllSixteenByPlainName) {
  std::string error;
  const auto library = LoadedLibrary::Open(FAKE_PLUGIN_PATH, error);
  ASSERT_TRUE(library) << error;
  PluginExports exports;
  // The result lists the names that were not found, so empty means that every slot was filled.
  EXPECT_TRUE(ResolvePluginExports(*library, exports).empty());
  EXPECT_NE(exports.GetPhoneInterfaceDescription, nullptr);
  EXPECT_NE(exports.Connect, nullptr);
  EXPECT_NE(exports.Ring, nullptr);
  EXPECT_NE(exports.SetClearVariableCallback, nullptr);
  // Each slot holds its own function, not a neighbour's.
  EXPECT_EQ(reinterpret_cast<void*>(exports.Disconnect), library->Symbol("Disconnect"));
  EXPECT_EQ(reinterpret_cast<void*>(exports.SetSetVariableCallback),
            library->Symbol("SetSetVariableCallback"));
}

TEST(ResolvePluginExportsTest, NamesEachMissingExport) {
  std::string error;
  const auto library = LoadedLibrary::Open(FAKE_PLUGIN_WITHOUT_RING_PATH, error);
  ASSERT_TRUE(library) << error;
  PluginExports exports;
  // One missing name is reported and leaves its own slot null, while the look-up still fills
  // others such as SetPagingTxCallback.
  EXPECT_EQ(ResolvePluginExports(*library, exports), std::vector<std::string>{"Ring"});
  EXPECT_EQ(exports.Ring, nullptr);
  EXPECT_NE(exports.SetPagingTxCallback, nullptr);
  EXPECT_EQ(library->Symbol("NoSuchExport"), nullptr);
}

}  // namespace
}  // namespace pinwatch::host
