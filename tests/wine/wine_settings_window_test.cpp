// PinwatchSettings.exe under Wine on a virtual display (with-display.sh), driven
// through Win32 messages: it shows the settings file beside the plugin, checks the
// module through the real plugin with the values in the window (simulators of the
// test's own through the broker of with-sim.sh), saves through the plugin's
// settings code, and writes nothing on Cancel, Escape or a refused value. The whole
// Wine run sits in a loopback-only network namespace.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "settings_window/dialog_ids.h"
#include "support/brokered_sim.h"
#include "support/host_recorder.h"
#include "support/input_variables_checks.h"
#include "support/module_setup.h"
#include "support/wine_plugin.h"
#include "wine/settings_window_driver.h"

namespace pinwatch::test {
namespace {

// Byte-exact and case-sensitive, so a message the window words differently fails the test even if
// it means the same. The tests pass fragments here when the rest of a message isn't theirs to fix.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives the names, not the contents, so a test that must prove nothing was written compares this
// list before and after and the text of the settings file as well. A folder that can't be searched
// gives an empty list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  // The pattern also matches "." and ".." and subfolders; they stand in both lists that a test
  // compares, so they cancel out.
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  // Failure is INVALID_HANDLE_VALUE, not null; nothing has been found then and there is no handle
  // to close. On success the first entry is already in found, hence a loop that stores before it
  // asks for the next.
  if (search != INVALID_HANDLE_VALUE) {
    do {
      names.emplace_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  return names;
}

// A folder as a user unpacks the release: the plugin, the settings window and a
// settings file pointing at 127.0.0.1.
class SettingsWindowTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps GoogleTest from running the test body, so the tests may take the
  // plugin for loaded and the program for present.
  void SetUp() override {
    ASSERT_TRUE(plugin.loaded()) << ::testing::PrintToString(plugin.missingExports());
    program = plugin.folder() + "\\PinwatchSettings.exe";
    // TRUE makes the copy fail if the name is already taken, so the program under test is the one
    // just built.
    ASSERT_TRUE(CopyFileA(WinePathOf(PINWATCH_SETTINGS_PATH).c_str(), program.c_str(), TRUE))
        << GetLastError();
  }

  // ASSERT needs a function returning void, so a window that fails to open is reported here with
  // EXPECT and its reason; the caller then asks opened() again to decide whether to go on.
  std::unique_ptr<SettingsWindowDriver> Open(const std::string& argument) {
    auto window = std::make_unique<SettingsWindowDriver>(program, argument, plugin.folder());
    EXPECT_TRUE(window->opened()) << window->problem();
    return window;
  }
  // Names the plugin outright, so tests that aren't about finding it don't depend on the search
  // beside the program.
  std::unique_ptr<SettingsWindowDriver> Open() { return Open(plugin.dllPath()); }

  // The windows are locals of the test bodies and so are destroyed before this member, which owns
  // the folder they work in.
  WinePlugin plugin;
  // Empty until SetUp has seen the plugin load, since the path is built from the plugin's folder.
  std::string program;
};

TEST_F(SettingsWindowTest, OpensWithTheValuesOfTheFileBesideThePlugin) {
  plugin.WriteSettings("; my module\r\n" +
                       LoopbackSettings(8080, "PollPeriodMs=2000\r\nInputVariables=1\r\n"));
  // Named on the command line as a file or as its folder, or found beside the program.
  for (const std::string& argument : {plugin.dllPath(), plugin.folder(), std::string()}) {
    // The trace names the argument in a failure; without it the three passes would read alike.
    SCOPED_TRACE("argument: " + argument);
    // Declared inside the loop, so one window's driver is gone before the next window opens on the
    // same file.
    const std::unique_ptr<SettingsWindowDriver> window = Open(argument);
    ASSERT_TRUE(window->opened());
    EXPECT_EQ(window->Text(IDC_PLUGIN_PATH), plugin.dllPath());
    EXPECT_EQ(window->Text(IDC_SETTINGS_PATH), plugin.settingsPath());
    EXPECT_EQ(window->Text(IDC_ADDRESS), "127.0.0.1");
    EXPECT_EQ(window->Text(IDC_PORT), "8080");
    EXPECT_EQ(window->Text(IDC_POLL_PERIOD), "2000");
    EXPECT_TRUE(window->Ticked(IDC_INPUT_VARIABLES));
    EXPECT_EQ(window->Text(IDC_RESULT), "Read " + plugin.settingsPath() + ".");
  }
}

TEST_F(SettingsWindowTest, WithoutAPluginBesideItAFileDialogAsksForOne) {
  plugin.WriteSettings(LoopbackSettings(8080));
  const std::string elsewhere = plugin.folder() + "\\elsewhere";
  ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
  // A second copy of the program, in a folder without the plugin: neither the empty argument nor a
  // look beside itself can find one there.
  const std::string lonely = elsewhere + "\\PinwatchSettings.exe";
  ASSERT_TRUE(CopyFileA(program.c_str(), lonely.c_str(), TRUE));
  {
    // The driver lives in its own scope so that it is gone before the program's file is deleted
    // below; Windows doesn't delete the image of a running program.
    SettingsWindowDriver window(lonely, "", elsewhere);
    ASSERT_TRUE(window.opened()) << window.problem();
    EXPECT_EQ(window.Title(), "Where is Pinwatch.dll?");
    // The file name box of the system's open dialog (cmb13).
    window.SetText(0x47C, plugin.dllPath());
    // IDOK is the open dialog's own button, which accepts the path typed into its file name box.
    ASSERT_TRUE(window.Click(IDOK));
    // The driver has held the dialog until now; it must move on to the settings window before the
    // IDC_ controls can be read.
    ASSERT_TRUE(window.FollowNextWindow()) << window.problem();
    EXPECT_EQ(window.Title(), "Pinwatch settings");
    EXPECT_EQ(window.Text(IDC_PLUGIN_PATH), plugin.dllPath());
    // 8080 stands in the file beside the plugin, and the program's own folder has no settings
    // file, so the value shows which folder was read.
    EXPECT_EQ(window.Text(IDC_PORT), "8080");
  }
  // The file goes first, since RemoveDirectoryA removes empty folders only.
  DeleteFileA(lonely.c_str());
  RemoveDirectoryA(elsewhere.c_str());
}

TEST_F(SettingsWindowTest, ValuesThePluginWouldReplaceAreShownAsThePluginUsesThem) {
  // One value that is no number at all and one that is a number below its range: both must be
  // replaced, each with its own wording.
  plugin.WriteSettings(LoopbackSettings("abc", "PollPeriodMs=50\r\n"));
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  EXPECT_EQ(window->Text(IDC_PORT), "80");
  EXPECT_EQ(window->Text(IDC_POLL_PERIOD), "1000");
  // The fields now hold the replacements, so this note is where the user can still see what the
  // file really says.
  const std::string note = window->Text(IDC_RESULT);
  EXPECT_TRUE(Contains(note, "Port \"abc\" is not a port number, using 80")) << note;
  EXPECT_TRUE(Contains(note, "PollPeriodMs \"50\" is not between 1000 and 10000, using 1000"))
      << note;
}

// One simulator and the answer expected from it; a new row in the instantiation below is a new
// test.
struct CheckCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest demands.
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> shown;  // what the answer must say
};

// GoogleTest finds this by the type's namespace, so it must stay beside CheckCase; without it a
// failure would print the row as raw bytes.
void PrintTo(const CheckCase& row, std::ostream* out) { *out << row.name; }

// WithParamInterface adds GetParam() alone. TestWithParam would bring a second ::testing::Test
// base next to the one SettingsWindowTest already has.
class SettingsWindowCheckTest : public SettingsWindowTest,
                                public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SettingsWindowCheckTest, CheckPollsWithTheWindowsValuesAndSaysWhatCameBack) {
  const CheckCase& row = GetParam();
  BrokeredSim sim(row.simArgs);
  ASSERT_TRUE(sim.running()) << sim.error();
  // The file names another port: the check uses what the window holds, unsaved.
  const std::string file = "; kept as it is\r\n" + LoopbackSettings(1);
  plugin.WriteSettings(file);
  // Taken after the settings are written and before the window opens, so a file that the check
  // leaves behind shows up as a difference.
  const std::vector<std::string> before = FilesIn(plugin.folder());
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  window->SetText(IDC_PORT, std::to_string(sim.port()));
  ASSERT_TRUE(window->Click(IDC_CHECK));
  ASSERT_TRUE(window->WaitForCheckToEnd()) << window->Text(IDC_RESULT);

  const std::string answer = window->Text(IDC_RESULT);
  for (const std::string& part : row.shown) {
    EXPECT_TRUE(Contains(answer, part)) << "missing: " << part << "\nin: " << answer;
  }
  // The file says port 1, so finding the simulator's port in the answer proves that the typed
  // value was used.
  EXPECT_TRUE(Contains(answer, "127.0.0.1 port " + std::to_string(sim.port()))) << answer;
  // Contents here, names in the next line: together they show that the check neither saved the
  // typed port nor left another file.
  EXPECT_EQ(plugin.ReadSettings(), file);
  EXPECT_EQ(FilesIn(plugin.folder()), before);
}

// The leftmost digit of --inputs is input 1 and the highest bit of the value: 11010010 gives 1, 2,
// 4 and 7 on, and 128 + 64 + 16 + 2 = 210. The other two rows tell a refused connection from one
// that is accepted and then stays quiet, which must lead to different advice.
INSTANTIATE_TEST_SUITE_P(
    Simulators, SettingsWindowCheckTest,
    ::testing::Values(
        CheckCase{"Inputs",
                  {"--inputs", "11010010"},
                  {"answered", "Inputs 1 to 8:  1=on  2=on  3=off  4=on  5=off  6=off  7=on  8=off",
                   "Value: 210 (what the host sees in pinwatchState)"}},
        CheckCase{"Refusing",
                  {"--fault", "refuse"},
                  {"The plugin logged: Connection failed, WSA error 10061",
                   "Refused: a device answers at Address but nothing listens on Port. Check Port, "
                   "and that Address is the module."}},
        CheckCase{"Silent",
                  {"--fault", "silent"},
                  {"The plugin logged: RX: no reply within 3 s",
                   "The module accepted but sent nothing. Is Address really the PE-0-8? Restart "
                   "the module if it persists."}}),
    [](const ::testing::TestParamInfo<CheckCase>& row) { return std::string(row.param.name); });

// The picture of the user guide: the window after a check, opened as a user opens
// it, beside the plugin in a host's folder.
TEST_F(SettingsWindowTest, PictureOfACheckForTheGuide) {
  BrokeredSim sim({"--inputs", "11010010"});
  ASSERT_TRUE(sim.running()) << sim.error();
  // The parent comes first, as CreateDirectoryA makes one level at a time; removal at the end runs
  // the other way round.
  const std::vector<std::string> folders = {"C:\\Softphone", "C:\\Softphone\\plugins"};
  for (const std::string& folder : folders) {
    // A folder left by a run that broke off is accepted, so it doesn't stop the next one.
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << folder;
  }
  const std::string host = folders.back();
  // Used by position below: 0 the plugin, 1 the program, 2 the settings.
  const std::vector<std::string> files = {host + "\\Pinwatch.dll", host + "\\PinwatchSettings.exe",
                                          host + "\\Pinwatch.cfg"};
  // FALSE overwrites copies left by a broken run; these folders are fixed, unlike the fixture's
  // own.
  ASSERT_TRUE(CopyFileA(plugin.dllPath().c_str(), files[0].c_str(), FALSE));
  ASSERT_TRUE(CopyFileA(program.c_str(), files[1].c_str(), FALSE));
  {
    // Written by hand because this file belongs beside the copied plugin, not the fixture's.
    // CREATE_ALWAYS empties an older one, so no old text remains behind a shorter new one.
    HANDLE file =
        CreateFileA(files[2].c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const std::string text = LoopbackSettings(sim.port());
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // The handle was opened with share mode 0: until it is closed, the program can't open the file
    // to read it.
    CloseHandle(file);
  }
  {
    // The empty argument makes the program find the plugin beside itself, as when a user starts it
    // from Explorer.
    SettingsWindowDriver window(files[1], "", host);
    ASSERT_TRUE(window.opened()) << window.problem();
    ASSERT_TRUE(window.Click(IDC_CHECK));
    ASSERT_TRUE(window.WaitForCheckToEnd()) << window.Text(IDC_RESULT);
    EXPECT_TRUE(Contains(window.Text(IDC_RESULT), "Value: 210")) << window.Text(IDC_RESULT);
    // Comes after the check has ended and its answer was looked at, so the picture shows the
    // finished result.
    EXPECT_TRUE(window.TakeScreenshot()) << window.problem();
  }
  for (const std::string& file : files) {
    DeleteFileA(file.c_str());
  }
  // Child before parent. A folder that holds anything else stays, because RemoveDirectoryA fails
  // on it.
  RemoveDirectoryA(folders[1].c_str());
  RemoveDirectoryA(folders[0].c_str());
}

TEST_F(SettingsWindowTest, CheckCanBeStoppedWhileTheModuleIsSilent) {
  BrokeredSim sim({"--fault", "silent"});
  ASSERT_TRUE(sim.running()) << sim.error();
  plugin.WriteSettings(LoopbackSettings(sim.port()));
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  ASSERT_TRUE(window->Click(IDC_CHECK));
  // The window answers while the check runs: the press stops it before the module's
  // silence would have ended the poll.
  EXPECT_EQ(window->Text(IDC_CHECK), "Stop &check");
  ASSERT_TRUE(window->Click(IDC_CHECK));
  ASSERT_TRUE(window->WaitForCheckToEnd()) << window->Text(IDC_RESULT);
  // The exact text matters: a check that ran into the 3 s silence would say that the module sent
  // nothing, so this shows that the press ended it.
  EXPECT_EQ(window->Text(IDC_RESULT), "Check stopped; nothing was polled to the end.");
}

TEST_F(SettingsWindowTest, TheBuiltInAddressIsNotPolledUnlessTyped) {
  // The sample settings file of the release holds the built-in address.
  plugin.WriteSettings("[Device]\r\nAddress=192.168.1.93\r\nPort=80\r\n");
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  // No wait follows, because no poll is to start: the answer must stand once the press is handled.
  ASSERT_TRUE(window->Click(IDC_CHECK));
  const std::string answer = window->Text(IDC_RESULT);
  EXPECT_TRUE(Contains(answer, "192.168.1.93 is the plugin's built-in address")) << answer;
  EXPECT_TRUE(Contains(answer, "not polled")) << answer;
  // The caption never turned to "Stop &check" for good: no check is left running.
  EXPECT_EQ(window->Text(IDC_CHECK), "&Check");
}

TEST_F(SettingsWindowTest, SaveWritesWhatTheNextConnectReads) {
  BrokeredSim sim({"--inputs", "11010010"});
  ASSERT_TRUE(sim.running()) << sim.error();
  // UTF-16 with its mark, a comment and a foreign section: all of it stays.
  const std::string text = "; my module\r\n[Extra]\r\nMine=1\r\n" + LoopbackSettings(1);
  // Little-endian byte order mark; the loop then writes each character as its byte and a zero, 'P'
  // becoming 50 00. That holds for ASCII text, which is all this file has.
  std::string utf16 = "\xFF\xFE";
  for (const char c : text) {
    utf16 += c;
    utf16 += '\0';
  }
  plugin.WriteSettings(utf16);
  {
    const std::unique_ptr<SettingsWindowDriver> window = Open();
    ASSERT_TRUE(window->opened());
    // As the guide has it: type the module's port, Check, then Save.
    window->SetText(IDC_PORT, std::to_string(sim.port()));
    window->SetText(IDC_POLL_PERIOD, "1000");
    // The file has no InputVariables line, and a missing switch counts as off; the click then
    // turns it on.
    EXPECT_FALSE(window->Ticked(IDC_INPUT_VARIABLES));
    ASSERT_TRUE(window->Click(IDC_INPUT_VARIABLES));
    EXPECT_TRUE(window->Ticked(IDC_INPUT_VARIABLES));
    ASSERT_TRUE(window->Click(IDC_CHECK));
    ASSERT_TRUE(window->WaitForCheckToEnd()) << window->Text(IDC_RESULT);
    EXPECT_TRUE(Contains(window->Text(IDC_RESULT), "Value: 210")) << window->Text(IDC_RESULT);
    ASSERT_TRUE(window->Click(IDC_SAVE));
    EXPECT_EQ(window->Text(IDC_STATUS),
              "Saved to " + plugin.settingsPath() + ". The plugin uses it from its next Connect.");
    // The caption changes once the values are saved, since there is nothing left to cancel; after
    // a refused save it stays "Cancel".
    EXPECT_EQ(window->Text(IDCANCEL), "Close");
    ASSERT_TRUE(window->Click(IDCANCEL));
    // Starts at 1 so that a code never filled in can't pass for success.
    DWORD code = 1;
    EXPECT_TRUE(window->WaitForExit(code));
    EXPECT_EQ(code, 0u);
  }
  const std::string saved = plugin.ReadSettings();
  ASSERT_GE(saved.size(), 2u);
  EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE");
  std::string narrow;
  // Skips the two mark bytes and keeps the low byte of each pair, so 50 00 6F 00 reads "Po". The
  // bound i + 1 leaves out an odd last byte.
  for (std::size_t i = 2; i + 1 < saved.size(); i += 2) {
    narrow += saved[i];
  }
  EXPECT_TRUE(Contains(narrow, "; my module\r\n[Extra]\r\nMine=1\r\n")) << narrow;
  // The port is replaced where it stood, and the three keys must follow one another in the same
  // section.
  EXPECT_TRUE(Contains(narrow, "Port=" + std::to_string(sim.port()) +
                                   "\r\nPollPeriodMs=1000\r\nInputVariables=1\r\n"))
      << narrow;

  HostRecorder host;
  plugin.RegisterHost(host);
  ASSERT_EQ(plugin.Connect(), 0);
  // The switch saved: the poll sets the eight input variables after the two.
  const bool polled = host.WaitForSet("pinwatchIn8", "0", std::chrono::seconds(30));
  // The outcome of the wait is kept and the plugin disconnected first, so a failed ASSERT further
  // down can't leave the test with the polling still on.
  plugin.Disconnect();
  EXPECT_TRUE(polled) << ::testing::PrintToString(host.Calls());
  const std::vector<std::string> expected = AnsweredPollCalls("<Pinwatch.dll> ", true);
  const std::vector<std::string> seen = InputAndLinkCalls(host.Calls());
  // Guards the next check, which would otherwise step past the end of seen.
  ASSERT_GE(seen.size(), expected.size()) << ::testing::PrintToString(seen);
  // Compares the beginning only: at a period of 1000 ms a further poll may have added calls before
  // Disconnect.
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + expected.size()), expected)
      << ::testing::PrintToString(seen);
  // Ties the two halves together: the plugin read the very file that the window saved, with the
  // simulator's port in place of 1.
  EXPECT_TRUE(host.WaitForLog("Settings: read " + plugin.settingsPath() +
                                  ", module at \"127.0.0.1\" port " + std::to_string(sim.port()),
                              std::chrono::seconds(1)))
      << ::testing::PrintToString(host.Calls());
}

TEST_F(SettingsWindowTest, AnUntickedSwitchAddsNothingToAFileWithoutIt) {
  plugin.WriteSettings("; mine\r\n" + LoopbackSettings(8080));
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  EXPECT_FALSE(window->Ticked(IDC_INPUT_VARIABLES));
  // Ticked and unticked again: left as the file has it.
  ASSERT_TRUE(window->Click(IDC_INPUT_VARIABLES));
  ASSERT_TRUE(window->Click(IDC_INPUT_VARIABLES));
  EXPECT_FALSE(window->Ticked(IDC_INPUT_VARIABLES));
  // A real change elsewhere, so Save rewrites the file and the missing switch is put to the test.
  window->SetText(IDC_PORT, "9090");
  ASSERT_TRUE(window->Click(IDC_SAVE));
  EXPECT_EQ(window->Text(IDC_STATUS),
            "Saved to " + plugin.settingsPath() + ". The plugin uses it from its next Connect.");
  const std::string saved = plugin.ReadSettings();
  EXPECT_TRUE(Contains(saved, "; mine\r\n")) << saved;
  EXPECT_TRUE(Contains(saved, "Port=9090\r\n")) << saved;
  EXPECT_FALSE(Contains(saved, "InputVariables")) << saved;
}

TEST_F(SettingsWindowTest, ValuesThePluginWouldReplaceAreRefusedBesideTheirFields) {
  const std::string file = LoopbackSettings(8080);
  plugin.WriteSettings(file);
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  // Three bad values at once: each must be marked beside its own field, not just the first one
  // met.
  window->SetText(IDC_ADDRESS, "127.0.0.1 ; office");
  // One above the highest port accepted, 65534. It isn't pulled back to that bound; the plugin
  // would take 80.
  window->SetText(IDC_PORT, "65535");
  window->SetText(IDC_POLL_PERIOD, "500");
  ASSERT_TRUE(window->Click(IDC_SAVE));
  EXPECT_TRUE(Contains(window->Text(IDC_ADDRESS_PROBLEM), "without blanks, quotes or a note"))
      << window->Text(IDC_ADDRESS_PROBLEM);
  EXPECT_EQ(window->Text(IDC_PORT_PROBLEM),
            "\"65535\" is not between 1 and 65534: the plugin would use 80");
  EXPECT_EQ(window->Text(IDC_POLL_PERIOD_PROBLEM),
            "\"500\" is not between 1000 and 10000: the plugin would use 1000");
  EXPECT_EQ(window->Text(IDC_STATUS), "Nothing was saved: correct the values marked beside them.");
  // Saving is all or nothing, and a refusal leaves the file byte for byte as it was.
  EXPECT_EQ(plugin.ReadSettings(), file);

  // Corrected, the marks go and the file is written.
  window->SetText(IDC_ADDRESS, "127.0.0.1");
  // Hexadecimal is accepted and saved in decimal: 1 × 4096 + 15 × 256 + 9 × 16 = 8080.
  window->SetText(IDC_PORT, "0x1F90");
  // The upper bound itself counts as inside the range.
  window->SetText(IDC_POLL_PERIOD, "10000");
  ASSERT_TRUE(window->Click(IDC_SAVE));
  EXPECT_EQ(window->Text(IDC_ADDRESS_PROBLEM), "");
  EXPECT_EQ(window->Text(IDC_PORT_PROBLEM), "");
  EXPECT_EQ(window->Text(IDC_POLL_PERIOD_PROBLEM), "");
  EXPECT_TRUE(Contains(plugin.ReadSettings(), "Port=8080\r\n")) << plugin.ReadSettings();
}

TEST_F(SettingsWindowTest, CancelAndEscapeWriteNothing) {
  const std::string file = "; mine\r\n" + LoopbackSettings(8080);
  plugin.WriteSettings(file);
  const std::vector<std::string> before = FilesIn(plugin.folder());
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    const std::unique_ptr<SettingsWindowDriver> window = Open();
    ASSERT_TRUE(window->opened());
    // Both new values are valid, so a save made by mistake would succeed and show in the file.
    window->SetText(IDC_ADDRESS, "127.0.0.2");
    window->SetText(IDC_PORT, "9090");
    if (escape) {
      // The key goes to the port field, where a user would be typing; it must close the window
      // from there as Cancel does.
      window->PressKey(IDC_PORT, VK_ESCAPE);
    } else {
      ASSERT_TRUE(window->Click(IDCANCEL));
    }
    DWORD code = 1;
    // The files are compared after the process has ended, so a write made while closing would be
    // seen too.
    EXPECT_TRUE(window->WaitForExit(code));
    EXPECT_EQ(plugin.ReadSettings(), file);
    EXPECT_EQ(FilesIn(plugin.folder()), before);
  }
}

TEST_F(SettingsWindowTest, TabGoesThroughTheFieldsThenTheButtonsAndTheAnswer) {
  plugin.WriteSettings(LoopbackSettings(8080));
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  // The address stands at both ends because Tab must come round to where it began.
  const std::vector<int> order = {IDC_ADDRESS, IDC_PORT, IDC_POLL_PERIOD, IDC_INPUT_VARIABLES,
                                  IDC_CHECK,   IDC_SAVE, IDCANCEL,        IDC_RESULT,
                                  IDC_ADDRESS};
  // The list returned includes the starting field, so nine entries take eight presses.
  EXPECT_EQ(window->TabOrderFrom(IDC_ADDRESS, order.size() - 1), order);
}

TEST_F(SettingsWindowTest, EnterPressesCheck) {
  BrokeredSim sim({"--inputs", "11010010"});
  ASSERT_TRUE(sim.running()) << sim.error();
  // Port 1 in the file again, so the value 210 can come only from the port typed.
  plugin.WriteSettings(LoopbackSettings(1));
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  window->SetText(IDC_PORT, std::to_string(sim.port()));
  window->PressKey(IDC_PORT, VK_RETURN);
  // The press reaches the window through its message queue: wait for the check
  // to have started and ended.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Looks for text that the opening note lacks. Waiting for the end alone could return before the
  // key was handled, when no check runs yet. The bound turns a lost key press into a failure
  // instead of an endless loop.
  while (!Contains(window->Text(IDC_RESULT), "127.0.0.1 port") &&
         std::chrono::steady_clock::now() < bound) {
    Sleep(50);
  }
  ASSERT_TRUE(window->WaitForCheckToEnd()) << window->Text(IDC_RESULT);
  EXPECT_TRUE(Contains(window->Text(IDC_RESULT), "Value: 210")) << window->Text(IDC_RESULT);
}

TEST_F(SettingsWindowTest, ReadOnlyFileIsRefusedWithItsMessage) {
  const std::string file = LoopbackSettings(8080);
  plugin.WriteSettings(file);
  // Set after the file is written, as the attribute would block that too; reading still works, so
  // the window opens normally.
  ASSERT_TRUE(SetFileAttributesA(plugin.settingsPath().c_str(), FILE_ATTRIBUTE_READONLY));
  const std::vector<std::string> before = FilesIn(plugin.folder());
  const std::unique_ptr<SettingsWindowDriver> window = Open();
  ASSERT_TRUE(window->opened());
  window->SetText(IDC_PORT, "9090");
  ASSERT_TRUE(window->Click(IDC_SAVE));
  EXPECT_EQ(window->Text(IDC_STATUS),
            "Nothing was saved: " + plugin.settingsPath() +
                " is marked read-only. Untick \"Read-only\" in the file's Properties (right-click "
                "it in Explorer), then press Save again.");
  EXPECT_EQ(window->Text(IDCANCEL), "Cancel");
  // Lifted before the comparisons, as Windows refuses to delete a read-only file and the folder
  // has to be cleared.
  SetFileAttributesA(plugin.settingsPath().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(plugin.ReadSettings(), file);
  // A refused save must not leave a half-made file beside the settings either.
  EXPECT_EQ(FilesIn(plugin.folder()), before);
}

TEST_F(SettingsWindowTest, APrivateCopyInTheVirtualStoreIsPointedOut) {
  plugin.WriteSettings(LoopbackSettings(8080));
  const std::string settings = plugin.settingsPath();
  // The cut at position 3 below relies on a path that starts with a drive, such as C:\.
  ASSERT_EQ(settings.substr(1, 2), ":\\") << settings;
  char local[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableA("LOCALAPPDATA", local, MAX_PATH), 0u);
  // The folders of the copy, made here and removed afterwards, deepest first.
  std::vector<std::string> made;
  std::string folder = std::string(local) + "\\VirtualStore";
  // The folders between drive and file name: for C:\a\b\x.cfg the last backslash is at 6, so three
  // characters from position 3 give a\b.
  const std::string below = settings.substr(3, settings.rfind('\\') - 3);
  // Creates the folder reached so far, then appends the next part. With a\b it makes VirtualStore
  // and VirtualStore\a, and leaves VirtualStore\a\b to the call after the loop.
  for (std::size_t start = 0; start <= below.size();) {
    // The last part has no backslash after it; find then gives npos, which min turns into the end
    // of the text.
    const std::size_t end = std::min(below.find('\\', start), below.size());
    // False for a folder that already exists, so it isn't listed and the cleanup leaves it alone.
    if (CreateDirectoryA(folder.c_str(), nullptr)) {
      made.insert(made.begin(), folder);
    }
    folder += "\\" + below.substr(start, end - start);
    start = end + 1;
  }
  if (CreateDirectoryA(folder.c_str(), nullptr)) {
    made.insert(made.begin(), folder);
  }
  // The cut starts at the last backslash and keeps it, so no separator is added.
  const std::string copy = folder + settings.substr(settings.rfind('\\'));
  // CREATE_NEW fails rather than touch a copy that is already there, which the cleanup would
  // otherwise delete. An empty file will do, as its presence is what counts.
  HANDLE file = CreateFileA(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << copy;
  CloseHandle(file);
  {
    const std::unique_ptr<SettingsWindowDriver> window = Open();
    // Open() has already recorded a window that failed to open; passing over the checks lets the
    // cleanup below still run.
    if (window->opened()) {
      const std::string note = window->Text(IDC_RESULT);
      EXPECT_TRUE(Contains(note, "Windows keeps a private copy of this file at " + copy)) << note;
      ASSERT_TRUE(window->Click(IDC_SAVE));
      EXPECT_TRUE(Contains(window->Text(IDC_STATUS), "delete that copy"))
          << window->Text(IDC_STATUS);
    }
  }
  DeleteFileA(copy.c_str());
  for (const std::string& made_folder : made) {
    RemoveDirectoryA(made_folder.c_str());
  }
}

// The program as shipped: a GUI program (no console window) that asks for no
// administrator rights (so Windows refuses a write instead of redirecting it) and
// is DPI aware.
TEST(SettingsWindowProgram, IsAGuiProgramWithItsManifest) {
  const std::string path = WinePathOf(PINWATCH_SETTINGS_PATH);
  // Maps the file as data: none of its code runs, but its headers and resources can be read.
  HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(image, nullptr) << GetLastError();
  // Windows marks a module loaded as data in the low bits of its handle. Clearing them gives the
  // address of the headers, so 0x10000001 becomes 0x10000000. The resource calls below take the
  // handle as it came.
  const auto* base = reinterpret_cast<const unsigned char*>(
      reinterpret_cast<std::uintptr_t>(image) & ~static_cast<std::uintptr_t>(3));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew is the offset from the start of the file to the NT headers.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  // Confirms a 32-bit program, the layout that the cast above assumes.
  EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  // Name 1 of resource type 24 is the manifest that Windows applies when it starts a program.
  HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(found, nullptr);
  // The resource has no terminating zero, so its length must come from SizeofResource. The string
  // is a copy and stays valid after the image is freed.
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, found))),
                             SizeofResource(image, found));
  EXPECT_TRUE(Contains(manifest, "level=\"asInvoker\"")) << manifest;
  EXPECT_TRUE(Contains(manifest, "<dpiAware")) << manifest;
  EXPECT_TRUE(Contains(manifest, "PerMonitorV2")) << manifest;
  FreeLibrary(image);
}

}  // namespace
}  // namespace pinwatch::test
