// Settings: defaults and validation at Load, the ten entries written by Save, the
// file's other content kept across Load and Save, and failed loads and saves.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/host_callbacks.h"
#include "base/log.h"
#include "base/system.h"
#include "load_on_screen.h"
#include "open_handles.h"
#include "settings/file_system.h"
#include "settings/text_file.h"
#include "support/heap_hook.h"
#include "support/scoped_swap.h"
#include "temp_dir.h"
#include "utf16_bytes.h"

namespace pinwatch {
namespace {

// All fields in one line, so that a mismatch shows every difference at once.
std::string Describe(const Settings& s) {
  // The flags print as 0 and 1 because boolalpha is not set, which is what the expected text in
  // SettingsBeforeLoad relies on.
  std::ostringstream out;
  // The address stands in quotes so that an empty one, or one with blanks at its ends, still shows
  // in a mismatch. A field left out here goes unchecked in the tests that compare two
  // descriptions, so a new setting has to be added to this line and to LoadedDefaults.
  out << "AppWidth=" << s.AppWidth << " AppHeight=" << s.AppHeight
      << " AppPositionX=" << s.AppPositionX << " AppPositionY=" << s.AppPositionY
      << " Maximized=" << s.Maximized << " AlwaysOnTop=" << s.AlwaysOnTop << " Address=\""
      << s.device.Address << "\" Port=" << s.device.Port
      << " PollPeriodMs=" << s.device.PollPeriodMs << " InputVariables=" << s.device.InputVariables
      << " LogToFile=" << s.LogToFile << " MaxUiLogLines=" << s.MaxUiLogLines;
  return out.str();
}

// What a Load from an empty file gives on any screen of at least 380 by 330 pixels.
Settings LoadedDefaults() {
  Settings s;
  // The 380 by 330 pixels come from these four values: 30 + 350 across and 30 + 300 down. On a
  // smaller screen Load moves or shrinks the window, so a row with such a screen has to state its
  // own size and position, as the 100 by 100 rows do.
  s.AppWidth = 350;
  s.AppHeight = 300;
  s.AppPositionX = 30;
  s.AppPositionY = 30;
  s.Maximized = false;
  s.AlwaysOnTop = false;
  s.device.Address = "192.168.1.93";
  s.device.Port = 80;
  s.device.PollPeriodMs = 10000;
  s.device.InputVariables = 0;
  s.LogToFile = false;
  s.MaxUiLogLines = 1000;
  return s;
}

// The values before any Load, which a Disconnect before any Connect writes and which
// stay where a file lacks the device's entries.
TEST(SettingsBeforeLoad, WindowAndLoggingAtZeroDeviceAtItsDefaults) {
  EXPECT_EQ(Describe(Settings()),
            "AppWidth=0 AppHeight=0 AppPositionX=0 AppPositionY=0 Maximized=0 AlwaysOnTop=0 "
            "Address=\"192.168.1.93\" Port=80 PollPeriodMs=10000 InputVariables=0 LogToFile=0 "
            "MaxUiLogLines=0");
}

// Collects what the plugin logs during a test. The host interface takes a plain function and a
// cookie, so the recorder passes its own address as the cookie and Log casts it back.
struct LogRecorder {
  static void PINWATCH_CALL Log(void* cookie, const char* text) {
    // Storing into a std::string copies the text, so the recorded line does not depend on how long
    // the caller keeps its buffer.
    static_cast<LogRecorder*>(cookie)->lines.push_back(text);
  }
  std::vector<std::string> lines;
};

// Base of the tests that work on a settings file: a temporary folder, the path of a file in it
// that does not exist yet, and a recorder for the log. Tests compare the whole of log.lines, so an
// additional or repeated line fails them just as an absent one does.
class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callbacks hold the address of the log member from here on, so they are valid only as
    // long as this fixture object lives.
    PluginHostCallbacks().SetCallbacks(&log, &LogRecorder::Log, nullptr, nullptr);
  }
  void TearDown() override {
    // Has to run before the fixture is destroyed: the callbacks are shared by the process, and a
    // line logged later would otherwise be written into a recorder that no longer exists.
    PluginHostCallbacks().SetCallbacks(nullptr, nullptr, nullptr, nullptr);
  }

  // Builds a line as the recorder receives it, with the prefix in front and the line end behind,
  // so that the tests can state the bare message.
  static std::string LogLine(const std::string& message) { return LogPrefix() + message + "\n"; }

  TempDir dir;
  // Initialised from dir, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  const std::string path = dir.Path("Pinwatch.cfg");
  LogRecorder log;
};

// ---- Load: defaults and validation ------------------------------------------------

constexpr ScreenSize kSmallScreen{1024, 768};
// The rows for this screen derive their limits from it. The largest accepted size is 20 pixels
// more than the screen, 1940 by 1100, and the default window of 350 by 300 can start at 1570, 780
// at the most.
constexpr ScreenSize kWideScreen{1920, 1080};

// One row of the validation table: the files to load, how the result differs from the plain
// defaults, and the exact warnings. A row without warnings asserts that nothing at all is logged.
struct LoadCase {
  const char* name;
  ScreenSize screen;
  // Loaded one after the other into the same object; nullopt means no file.
  std::vector<std::optional<std::string>> files;
  // Applied to a fresh LoadedDefaults(), so a row names just the fields it expects to differ,
  // while the comparison still covers the other fields too.
  std::function<void(Settings&)> expect;  // changes to LoadedDefaults()
  // The warnings logged about rejected values, after "Settings: ", over all loads.
  std::vector<std::string> warnings = {};
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const LoadCase& row, std::ostream* out) { *out << row.name; }

class SettingsLoadTest : public SettingsFileTest, public ::testing::WithParamInterface<LoadCase> {};

// Runs the loads of a row into one Settings object and checks only the end state, together with
// the warnings gathered over all of them. This is how the rows with two files show which values
// outlive a second Load.
TEST_P(SettingsLoadTest, AppliesDefaultsAndValidation) {
  const LoadCase& c = GetParam();
  Settings settings;
  for (const std::optional<std::string>& file : c.files) {
    // Taking the file away first makes nullopt mean no file for the second load as well. Removing
    // a file that is not there is no error, so the first round passes here too.
    std::filesystem::remove(path);
    // Tests whether the row gives a file, not whether it has text: an empty string still creates
    // an empty file, which is what tells EmptyFile from NoFileOnSmallScreen.
    if (file) {
      WriteBytes(path, *file);
    }
    // True is expected for rejected values and for an absent file alike: Load replaces the former
    // with a fallback and a warning, and takes the latter as a file without entries.
    ASSERT_TRUE(test::LoadOnScreen(settings, path, c.screen));
  }
  Settings expected = LoadedDefaults();
  c.expect(expected);
  EXPECT_EQ(Describe(settings), Describe(expected));
  std::vector<std::string> warnings;
  for (const std::string& warning : c.warnings) {
    warnings.push_back(LogLine("Settings: " + warning));
  }
  // Compares count, order and text, so a value rejected twice or warnings in another order than
  // the row lists them fail.
  EXPECT_EQ(log.lines, warnings);
}

const std::function<void(Settings&)> kNoChange = [](Settings&) {};

// Gives the change for a row that expects only another port. The port is captured by value because
// the returned function runs long after this call has ended.
std::function<void(Settings&)> PortIs(int port) {
  return [port](Settings& s) { s.device.Port = port; };
}

// The line end after the entries is added here, so callers put "\r\n" only between entries.
// WindowFile does the same for the window's section, and the two results can be joined with
// further sections.
std::string DeviceFile(const std::string& entries) { return "[Device]\r\n" + entries + "\r\n"; }
std::string WindowFile(const std::string& entries) { return "[frmMain]\r\n" + entries + "\r\n"; }

// The rows come in pairs around each limit: port 65534 stays while 65535 becomes 80, width 1940
// stays while 1941 becomes 250. The fallback depends on the mistake. A port out of range becomes
// 80, but one that is no number keeps the port loaded before, as 8080 followed by "abc" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoadTest,
    ::testing::Values(
        LoadCase{"NoFileOnSmallScreen", kSmallScreen, {std::nullopt}, kNoChange},
        LoadCase{"EmptyFile", kSmallScreen, {""}, kNoChange},
        LoadCase{"PortZero",
                 kSmallScreen,
                 {DeviceFile("Port=0")},
                 PortIs(80),
                 {"Port \"0\" is not between 1 and 65534, using 80"}},
        LoadCase{"PortNegative",
                 kSmallScreen,
                 {DeviceFile("Port=-1")},
                 PortIs(80),
                 {"Port \"-1\" is not between 1 and 65534, using 80"}},
        LoadCase{"Port65535",
                 kSmallScreen,
                 {DeviceFile("Port=65535")},
                 PortIs(80),
                 {"Port \"65535\" is not between 1 and 65534, using 80"}},
        LoadCase{"PortNoNumber",
                 kSmallScreen,
                 {DeviceFile("Port=abc")},
                 PortIs(80),
                 {"Port \"abc\" is not a port number, using 80"}},
        LoadCase{"Port65534Stays", kSmallScreen, {DeviceFile("Port=65534")}, PortIs(65534)},
        LoadCase{"PortOneStays", kSmallScreen, {DeviceFile("Port=1")}, PortIs(1)},
        LoadCase{"PortHex", kSmallScreen, {DeviceFile("Port=0x1F90")}, PortIs(8080)},
        LoadCase{"PortPlus", kSmallScreen, {DeviceFile("Port=+8080")}, PortIs(8080)},
        LoadCase{"LaterPortNoNumberKeepsEarlierPort",
                 kSmallScreen,
                 {DeviceFile("Port=8080"), DeviceFile("Port=abc")},
                 PortIs(8080),
                 {"Port \"abc\" is not a port number, using 8080"}},
        LoadCase{"LaterPortZeroIsEightyNotEarlierPort",
                 kSmallScreen,
                 {DeviceFile("Port=8080"), DeviceFile("Port=0")},
                 PortIs(80),
                 {"Port \"0\" is not between 1 and 65534, using 80"}},
        LoadCase{"LaterMissingFileKeepsEarlierDevice",
                 kSmallScreen,
                 {DeviceFile("Address=module.example\r\nPort=8080"), std::nullopt},
                 [](Settings& s) {
                   // The address and port of the first load outlive a second load that finds no
                   // file. InputVariables does not behave this way: in
                   // InputVariablesOnThenAbsentIsOff it goes back to 0 when the second file lacks
                   // it.
                   s.device.Address = "module.example";
                   s.device.Port = 8080;
                 }},
        LoadCase{"AddressTrimmed",
                 kSmallScreen,
                 {DeviceFile("Address =  127.0.0.1  ")},
                 [](Settings& s) { s.device.Address = "127.0.0.1"; }},
        LoadCase{"AddressQuoted",
                 kSmallScreen,
                 {DeviceFile("Address=\"127.0.0.1\"")},
                 [](Settings& s) { s.device.Address = "127.0.0.1"; }},
        LoadCase{"AddressEmpty",
                 kSmallScreen,
                 {DeviceFile("Address=")},
                 [](Settings& s) { s.device.Address = ""; },
                 {"Address \"\" is empty, using \"\""}},
        LoadCase{"Width100",
                 kSmallScreen,
                 {WindowFile("AppWidth=100")},
                 [](Settings& s) { s.AppWidth = 250; },
                 {"AppWidth \"100\" is below 250, using 250"}},
        LoadCase{"Width249",
                 kSmallScreen,
                 {WindowFile("AppWidth=249")},
                 [](Settings& s) { s.AppWidth = 250; },
                 {"AppWidth \"249\" is below 250, using 250"}},
        LoadCase{"Width1941OnWideScreen",
                 kWideScreen,
                 {WindowFile("AppWidth=1941")},
                 [](Settings& s) { s.AppWidth = 250; },
                 {"AppWidth \"1941\" is above 1940, using 250"}},
        LoadCase{"Width1940OnWideScreenPushesPositionNegative",
                 kWideScreen,
                 {WindowFile("AppWidth=1940")},
                 [](Settings& s) {
                   // 1920 + 20 is the largest width accepted on this screen, so it stays and no
                   // warning is logged.
                   s.AppWidth = 1940;
                   // The default position 30 would leave the right edge at 1970, beyond 1920, so
                   // the window is moved to 1920 - 1940 = -20. No warning is expected, because the
                   // file holds no position that could be wrong.
                   s.AppPositionX = -20;
                 }},
        LoadCase{"Height199",
                 kSmallScreen,
                 {WindowFile("AppHeight=199")},
                 [](Settings& s) { s.AppHeight = 200; },
                 {"AppHeight \"199\" is below 200, using 200"}},
        LoadCase{"Height1101OnWideScreen",
                 kWideScreen,
                 {WindowFile("AppHeight=1101")},
                 [](Settings& s) { s.AppHeight = 200; },
                 {"AppHeight \"1101\" is above 1100, using 200"}},
        LoadCase{"Height1100OnWideScreenPushesPositionNegative",
                 kWideScreen,
                 {WindowFile("AppHeight=1100")},
                 [](Settings& s) {
                   s.AppHeight = 1100;
                   // The same rule downwards: 1080 - 1100 = -20.
                   s.AppPositionY = -20;
                 }},
        LoadCase{"PositionX1900PulledOntoScreen",
                 kWideScreen,
                 {WindowFile("AppPositionX=1900")},
                 [](Settings& s) { s.AppPositionX = 1570; },
                 {"AppPositionX \"1900\" is off the screen, using 1570"}},
        LoadCase{"PositionY1000PulledOntoScreen",
                 kWideScreen,
                 {WindowFile("AppPositionY=1000")},
                 [](Settings& s) { s.AppPositionY = 780; },
                 {"AppPositionY \"1000\" is off the screen, using 780"}},
        LoadCase{"LargestPositionsPulledOntoScreen",
                 kWideScreen,
                 {WindowFile("AppPositionX=2147483647\r\nAppPositionY=0x7FFFFFFF")},
                 [](Settings& s) {
                   // 1920 - 350 = 1570 and, below, 1080 - 300 = 780. The positions in the file are
                   // the largest 32-bit signed value, so a check that added the window's size to
                   // them in that type would overflow. The warning quotes the text as the file has
                   // it, hexadecimal form included.
                   s.AppPositionX = 1570;
                   s.AppPositionY = 780;
                 },
                 {"AppPositionX \"2147483647\" is off the screen, using 1570",
                  "AppPositionY \"0x7FFFFFFF\" is off the screen, using 780"}},
        LoadCase{"NegativePositionsBecomeZero",
                 kSmallScreen,
                 {WindowFile("AppPositionX=-5\r\nAppPositionY=-2147483648")},
                 [](Settings& s) {
                   // Both windows fit the screen at 0, so 0 is the final value, even for the
                   // smallest 32-bit signed number.
                   s.AppPositionX = 0;
                   s.AppPositionY = 0;
                 },
                 {"AppPositionX \"-5\" is below 0, using 0",
                  "AppPositionY \"-2147483648\" is below 0, using 0"}},
        LoadCase{"NegativePositionOfWideWindowEndsNegative",
                 kWideScreen,
                 {WindowFile("AppWidth=1940\r\nAppPositionX=-100")},
                 [](Settings& s) {
                   s.AppWidth = 1940;
                   // Raising -100 to 0 is not enough for a window wider than the screen: 0 + 1940
                   // is still beyond 1920, so it ends at 1920 - 1940 = -20. One warning is
                   // expected, and it names this final value and not the 0 in between.
                   s.AppPositionX = -20;
                 },
                 {"AppPositionX \"-100\" is off the screen, using -20"}},
        LoadCase{"ScreenSmallerThanSmallestWindow",
                 ScreenSize{100, 100},
                 {""},
                 [](Settings& s) {
                   // The defaults of 350 and 300 exceed 100 + 20, so the size drops to the least,
                   // 250 by 200. That is still larger than the screen, and the positions become
                   // 100 - 250 = -150 and 100 - 200 = -100. Nothing is logged, since none of these
                   // values came from the file.
                   s.AppWidth = 250;
                   s.AppHeight = 200;
                   s.AppPositionX = -150;
                   s.AppPositionY = -100;
                 }},
        LoadCase{"NonZeroFlagsAreTrue",
                 kSmallScreen,
                 {WindowFile("Maximized=2\r\nAlwaysOnTop=-1") + "[Logging]\r\nLogToFile=0x1\r\n"},
                 [](Settings& s) {
                   // A flag is true for a number other than 0, be it 2, -1 or hexadecimal 0x1. A
                   // word is no number and counts as 0 with a warning, as the row below shows.
                   s.Maximized = true;
                   s.AlwaysOnTop = true;
                   s.LogToFile = true;
                 }},
        LoadCase{"FlagWordIsFalse",
                 kSmallScreen,
                 {WindowFile("Maximized=yes")},
                 kNoChange,
                 {"Maximized \"yes\" is not a number, using 0"}},
        LoadCase{"MaxUiLogLinesNoNumber",
                 kSmallScreen,
                 {"[Logging]\r\nMaxUiLogLines=many\r\n"},
                 kNoChange,
                 {"MaxUiLogLines \"many\" is not a number, using 1000"}},
        LoadCase{"MaxUiLogLinesNotValidated",
                 kSmallScreen,
                 {"[Logging]\r\nMaxUiLogLines=-5\r\n"},
                 [](Settings& s) { s.MaxUiLogLines = -5; }},
        LoadCase{"PortEmpty",
                 kSmallScreen,
                 {DeviceFile("Port=")},
                 PortIs(80),
                 {"Port \"\" is not a port number, using 80"}},
        LoadCase{"PortQuotedWordNamedWithoutQuotes",
                 kSmallScreen,
                 {DeviceFile("Port=\"abc\"")},
                 PortIs(80),
                 {"Port \"abc\" is not a port number, using 80"}},
        LoadCase{"AddressOfQuotesOnlyIsEmpty",
                 kSmallScreen,
                 {DeviceFile("Address=\"\"")},
                 [](Settings& s) { s.device.Address = ""; },
                 {"Address \"\" is empty, using \"\""}},
        LoadCase{"WidthNoNumber",
                 kSmallScreen,
                 {WindowFile("AppWidth=wide")},
                 kNoChange,
                 {"AppWidth \"wide\" is not a number, using 350"}},
        LoadCase{"WidthNoNumberNamesTheValidatedDefault",
                 ScreenSize{100, 100},
                 {WindowFile("AppWidth=wide\r\nAppHeight=high")},
                 [](Settings& s) {
                   // The fallback for a word is the default after validation. On this screen the
                   // default width 350 has itself become 250, and the warning must name the 250
                   // that is really used.
                   s.AppWidth = 250;
                   s.AppHeight = 200;
                   s.AppPositionX = -150;
                   s.AppPositionY = -100;
                 },
                 {"AppWidth \"wide\" is not a number, using 250",
                  "AppHeight \"high\" is not a number, using 200"}},
        LoadCase{"PositionNoNumber",
                 kSmallScreen,
                 {WindowFile("AppPositionX=left\r\nAppPositionY=")},
                 kNoChange,
                 {"AppPositionX \"left\" is not a number, using 30",
                  "AppPositionY \"\" is not a number, using 30"}},
        LoadCase{"PositionInRangeIsNoMistake",
                 kWideScreen,
                 {WindowFile("AppPositionX=0\r\nAppPositionY=780")},
                 [](Settings& s) {
                   // Both ends of the accepted range: 0 is the lowest position, and 780 is the
                   // highest for a window 300 high on a screen of 1080. Neither may cause a
                   // warning.
                   s.AppPositionX = 0;
                   s.AppPositionY = 780;
                 }},
        LoadCase{"FlagWordsAreNamed",
                 kSmallScreen,
                 {WindowFile("AlwaysOnTop=true") + "[Logging]\r\nLogToFile=on\r\n"},
                 kNoChange,
                 {"AlwaysOnTop \"true\" is not a number, using 0",
                  "LogToFile \"on\" is not a number, using 0"}},
        LoadCase{"PollPeriodRead",
                 kSmallScreen,
                 {DeviceFile("PollPeriodMs=2500")},
                 [](Settings& s) { s.device.PollPeriodMs = 2500; }},
        LoadCase{"PollPeriodBelowTheLeast",
                 kSmallScreen,
                 {DeviceFile("PollPeriodMs=999")},
                 [](Settings& s) { s.device.PollPeriodMs = 1000; },
                 {"PollPeriodMs \"999\" is not between 1000 and 10000, using 1000"}},
        LoadCase{"InputVariablesOn",
                 kSmallScreen,
                 {DeviceFile("InputVariables=1")},
                 [](Settings& s) { s.device.InputVariables = 1; }},
        LoadCase{
            "InputVariablesOffStaysOff", kSmallScreen, {DeviceFile("InputVariables=0")}, kNoChange},
        LoadCase{"InputVariablesTwoIsOne",
                 kSmallScreen,
                 {DeviceFile("InputVariables=2")},
                 [](Settings& s) { s.device.InputVariables = 1; },
                 {"InputVariables \"2\" is not between 0 and 1, using 1"}},
        LoadCase{"InputVariablesNegativeIsZero",
                 kSmallScreen,
                 {DeviceFile("InputVariables=-1")},
                 kNoChange,
                 {"InputVariables \"-1\" is not between 0 and 1, using 0"}},
        LoadCase{"InputVariablesWordIsOff",
                 kSmallScreen,
                 {DeviceFile("InputVariables=yes")},
                 kNoChange,
                 {"InputVariables \"yes\" is not a number, using 0"}},
        LoadCase{"InputVariablesOnThenAbsentIsOff",
                 kSmallScreen,
                 {DeviceFile("InputVariables=1"), DeviceFile("Port=80")},
                 kNoChange},
        LoadCase{"AddressWithCommentReadWholeAndNamed",
                 kSmallScreen,
                 {DeviceFile("Address=127.0.0.1 ; office")},
                 [](Settings& s) { s.device.Address = "127.0.0.1 ; office"; },
                 {"Address \"127.0.0.1 ; office\" holds a space or ';': comments after a value "
                  "are not supported, the whole text is the value"}},
        LoadCase{"AddressWithSemicolonNamed",
                 kSmallScreen,
                 {DeviceFile("Address=127.0.0.1;office")},
                 [](Settings& s) { s.device.Address = "127.0.0.1;office"; },
                 {"Address \"127.0.0.1;office\" holds a space or ';': comments after a value "
                  "are not supported, the whole text is the value"}},
        LoadCase{"AddressWithSpaceNamed",
                 kSmallScreen,
                 {DeviceFile("Address=\"my module\"")},
                 [](Settings& s) { s.device.Address = "my module"; },
                 {"Address \"my module\" holds a space or ';': comments after a value are not "
                  "supported, the whole text is the value"}},
        LoadCase{"PortWithCommentNamedThenReplaced",
                 kSmallScreen,
                 {DeviceFile("Port=8080 ; web")},
                 PortIs(80),
                 {"Port \"8080 ; web\" holds a space or ';': comments after a value are not "
                  "supported, the whole text is the value",
                  "Port \"8080 ; web\" is not a port number, using 80"}},
        LoadCase{"CommentAfterOtherEntriesIsNotNamedThere",
                 kSmallScreen,
                 {WindowFile("AppWidth=400 ; px")},
                 kNoChange,
                 {"AppWidth \"400 ; px\" is not a number, using 350"}},
        LoadCase{"NamesIgnoreCase",
                 kSmallScreen,
                 {"[FRMMAIN]\nappwidth=400\n[device]\nPORT=8080\n"},
                 [](Settings& s) {
                   // Section and entry names match without regard to case, and lines ending in a
                   // bare line feed are read like those with a carriage return.
                   s.AppWidth = 400;
                   s.device.Port = 8080;
                 }}),
    [](const ::testing::TestParamInfo<LoadCase>& row) { return std::string(row.param.name); });

// Calls Load itself and not the test helper that takes a screen, so it covers the step the table
// above leaves out: that the limits come from the primary screen. Widths are derived from the real
// screen, for example 1940 accepted and 1941 rejected on one 1920 wide.
TEST_F(SettingsFileTest, LoadUsesThePrimaryScreen) {
  const ScreenSize screen = PrimaryScreenSize();
  Settings settings;
  WriteBytes(path, WindowFile("AppWidth=" + std::to_string(screen.width + 20)));
  ASSERT_TRUE(settings.Load(path));
  EXPECT_EQ(settings.AppWidth, screen.width + 20);
  WriteBytes(path, WindowFile("AppWidth=" + std::to_string(screen.width + 21)));
  ASSERT_TRUE(settings.Load(path));
  // The fallback is the least width, not the width that the load before had accepted into the same
  // object.
  EXPECT_EQ(settings.AppWidth, 250);
}

// ---- Save -------------------------------------------------------------------------

TEST_F(SettingsFileTest, SaveWithoutFileWritesTenEntriesInOrder) {
  // An object that never loaded may create a file but not change an existing one;
  // DisconnectWithoutConnectLeavesAnExistingFileAlone checks the other half. PollPeriodMs and
  // InputVariables are not among the ten entries written here, although the object has values for
  // them.
  Settings fresh;  // the load-time values, as a Disconnect before any Connect has
  ASSERT_TRUE(fresh.Save(path));
  EXPECT_EQ(FileBytes(path),
            "[frmMain]\r\nAppWidth=0\r\nAppHeight=0\r\nAppPositionX=0\r\nAppPositionY=0\r\n"
            "Maximized=0\r\nAlwaysOnTop=0\r\n\r\n"
            "[Device]\r\nAddress=192.168.1.93\r\nPort=80\r\n\r\n"
            "[Logging]\r\nLogToFile=0\r\nMaxUiLogLines=0\r\n");

  // Without this the load below would read the zeros just written, replace the sizes by 250 and
  // 200 with warnings, and the defaults would not be seen.
  std::filesystem::remove(path);
  Settings loaded;
  ASSERT_TRUE(test::LoadOnScreen(loaded, path, kSmallScreen));
  ASSERT_TRUE(loaded.Save(path));
  EXPECT_EQ(FileBytes(path),
            "[frmMain]\r\nAppWidth=350\r\nAppHeight=300\r\nAppPositionX=30\r\nAppPositionY=30\r\n"
            "Maximized=0\r\nAlwaysOnTop=0\r\n\r\n"
            "[Device]\r\nAddress=192.168.1.93\r\nPort=80\r\n\r\n"
            "[Logging]\r\nLogToFile=0\r\nMaxUiLogLines=1000\r\n");
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  // Neither an absent file at Load nor its creation by Save is worth a line in the log.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(SettingsFileTest, LoadThenSaveWritesValidatedValuesBack) {
  // Each value takes another path through validation. Width 100 is too small and height 5000 too
  // large, so both become the least size, 250 and 200; position -7 becomes 0; $10 is hexadecimal
  // for 16 and 0x20 for 32; flag 2 is written as 1 and the word "yes" as 0; port 0 becomes 80.
  WriteBytes(path,
             "[frmMain]\nAppWidth=100\nAppHeight=5000\nAppPositionX=-7\nAppPositionY=$10\n"
             "Maximized=2\nAlwaysOnTop=yes\n[Device]\nAddress=127.0.0.1\nPort=0\n"
             "[Logging]\nLogToFile=-1\nMaxUiLogLines=0x20\n");
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  ASSERT_TRUE(settings.Save(path));
  // The entries keep their places and the file keeps its bare line feeds; only the values differ
  // from the text that was loaded.
  EXPECT_EQ(FileBytes(path),
            "[frmMain]\nAppWidth=250\nAppHeight=200\nAppPositionX=0\nAppPositionY=16\n"
            "Maximized=1\nAlwaysOnTop=0\n[Device]\nAddress=127.0.0.1\nPort=80\n"
            "[Logging]\nLogToFile=1\nMaxUiLogLines=32\n");
}

// PollPeriodMs and InputVariables are optional: Save corrects them where the loaded file has them
// (500 to 1000, 2 to 1) but does not add them by itself. The sections the file lacks are appended
// after the existing one, each behind a blank line, with the line ends the file uses.
TEST_F(SettingsFileTest, OptionalDeviceEntriesAreWrittenBackCorrectedOnlyWhereFound) {
  WriteBytes(path, "[Device]\nAddress=127.0.0.1\nPort=80\nPollPeriodMs=500\nInputVariables=2\n");
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(FileBytes(path),
            "[Device]\nAddress=127.0.0.1\nPort=80\nPollPeriodMs=1000\nInputVariables=1\n\n"
            "[frmMain]\nAppWidth=350\nAppHeight=300\nAppPositionX=30\nAppPositionY=30\n"
            "Maximized=0\nAlwaysOnTop=0\n\n"
            "[Logging]\nLogToFile=0\nMaxUiLogLines=1000\n");

  // The same object, a file without them: they stay out, whatever the fields hold.
  WriteBytes(path, "[Device]\nAddress=127.0.0.1\n");
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  // Gives the field a value other than its default, so that the check below would notice a Save
  // that goes by the field and not by what the file held.
  settings.device.InputVariables = 1;
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(FileBytes(path).find("InputVariables"), std::string::npos);
  EXPECT_EQ(FileBytes(path).find("PollPeriodMs"), std::string::npos);
}

TEST_F(SettingsFileTest, OptionalEntryGoesIntoAFileWithoutItOnlyWhenAdded) {
  WriteBytes(path, "[Device]\r\nAddress=127.0.0.1\r\nPort=8080\r\n");
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  // A changed field alone does not bring the entry into the file; the first Save below must leave
  // it out, and the second writes this same value once AddOptionalEntry has been called.
  settings.device.PollPeriodMs = 2000;
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(FileBytes(path).find("PollPeriodMs"), std::string::npos) << FileBytes(path);

  // One of the ten is written anyway, and an unknown name is no entry.
  EXPECT_FALSE(settings.AddOptionalEntry("Port"));
  EXPECT_FALSE(settings.AddOptionalEntry("PollPeriod"));
  EXPECT_TRUE(settings.AddOptionalEntry("PollPeriodMs"));
  ASSERT_TRUE(settings.Save(path));
  // The added entry belongs at the end of its own section, right after the port. Appending it at
  // the end of the file would put it under another section, where the load below would not find
  // it.
  EXPECT_NE(
      FileBytes(path).find("[Device]\r\nAddress=127.0.0.1\r\nPort=8080\r\nPollPeriodMs=2000\r\n"),
      std::string::npos)
      << FileBytes(path);
  Settings reread;
  ASSERT_TRUE(test::LoadOnScreen(reread, path, kSmallScreen));
  EXPECT_EQ(reread.device.PollPeriodMs, 2000);
}

TEST_F(SettingsFileTest, SaveWritesIntegersInDecimalAndFlagsAsOneOrZero) {
  // $1F4 is 500. The three entries stay where they are in the file, and the ones not found are
  // added behind them in the order Save writes a new file, so AppHeight comes after AlwaysOnTop
  // here.
  WriteBytes(path, "[frmMain]\nAppWidth=$1F4\nMaximized=0x0\nAlwaysOnTop=2\n");
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kWideScreen));
  // Set after Load, so no validation touches it: Save writes the fields as they stand, negative
  // position and -1 log lines included. The next Load is what would correct them.
  settings.AppPositionX = -8080;
  settings.Maximized = true;
  settings.LogToFile = false;
  settings.MaxUiLogLines = -1;
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(FileBytes(path),
            "[frmMain]\nAppWidth=500\nMaximized=1\nAlwaysOnTop=1\nAppHeight=300\n"
            "AppPositionX=-8080\nAppPositionY=30\n\n"
            "[Device]\nAddress=192.168.1.93\nPort=80\n\n"
            "[Logging]\nLogToFile=0\nMaxUiLogLines=-1\n");
}

TEST_F(SettingsFileTest, ForeignContentSurvivesLoadAndSave) {
  // Holds the traps for a rewrite: a byte order mark, a Port in a foreign section, blanks around
  // names, comments between entries, a second Port in the same section, a line without an equals
  // sign, and a last line without a line end.
  const std::string before =
      "\xEF\xBB\xBF; Pinwatch settings, edited by hand\r\n"
      "\r\n"
      "[Other]\r\n"
      "Port=1\r\n"
      "Colour = blue ; not ours\r\n"
      "\r\n"
      "[frmmain]\r\n"
      "# window placement\r\n"
      "  appwidth = 400\r\n"
      "Theme=dark\r\n"
      "AppHeight=300\r\n"
      "\r\n"
      "[Device]\r\n"
      "Port = 8081\r\n"
      "; the module in the hall\r\n"
      "Address = 127.0.0.1\r\n"
      "Port=9999\r\n"
      "Timeout=5\r\n"
      "garbage line without equals\r\n"
      "\r\n"
      "[Extra]\r\n"
      "Key=Value";
  // An entry of ours loses its blanks but keeps the spelling of its name, so "  appwidth = 400"
  // becomes "appwidth=400", while the foreign Colour line keeps its blanks. New window entries go
  // before the blank line that ends their section. The last line gets its line end first, or
  // [Logging] would be glued to it.
  const std::string after =
      "\xEF\xBB\xBF; Pinwatch settings, edited by hand\r\n"
      "\r\n"
      "[Other]\r\n"
      "Port=1\r\n"
      "Colour = blue ; not ours\r\n"
      "\r\n"
      "[frmmain]\r\n"
      "# window placement\r\n"
      "appwidth=400\r\n"
      "Theme=dark\r\n"
      "AppHeight=300\r\n"
      "AppPositionX=30\r\n"
      "AppPositionY=30\r\n"
      "Maximized=0\r\n"
      "AlwaysOnTop=0\r\n"
      "\r\n"
      "[Device]\r\n"
      "Port=8081\r\n"
      "; the module in the hall\r\n"
      "Address=127.0.0.1\r\n"
      "Port=9999\r\n"
      "Timeout=5\r\n"
      "garbage line without equals\r\n"
      "\r\n"
      "[Extra]\r\n"
      "Key=Value\r\n"
      "\r\n"
      "[Logging]\r\n"
      "LogToFile=0\r\n"
      "MaxUiLogLines=1000\r\n";
  WriteBytes(path, before);
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_EQ(settings.AppWidth, 400);
  // The first Port of the section counts; neither the 9999 further down nor the 1 under [Other] is
  // used, and Save leaves both of those lines alone.
  EXPECT_EQ(settings.device.Port, 8081);
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), after);
}

// ---- edits made while connected --------------------------------------------------

// The file as Save writes it for the loaded defaults, with the given [Device] lines.
std::string FullFile(const std::string& deviceLines) {
  // The lines passed in must bring their own final line end; the one added after them makes the
  // blank line before [Logging]. The text up to and including AppWidth=350 is 23 characters, which
  // the row EditedWindowEntryIsKept relies on when it cuts that many off and puts its own width
  // there.
  return "[frmMain]\r\nAppWidth=350\r\nAppHeight=300\r\nAppPositionX=30\r\nAppPositionY=30\r\n"
         "Maximized=0\r\nAlwaysOnTop=0\r\n\r\n[Device]\r\n" +
         deviceLines + "\r\n[Logging]\r\nLogToFile=0\r\nMaxUiLogLines=1000\r\n";
}

// The message quotes the value as the file has it, so an edit written in quotes appears with them.
std::string Kept(const std::string& key, const std::string& text) {
  return key + " was edited while connected, keeping \"" + text + "\"";
}

// One row about a file that changes between Load and Save, as it can while the plugin is
// connected. It states the file at both moments, the file afterwards and the complete log of both
// calls.
struct EditCase {
  const char* name;
  std::optional<std::string> atLoad;  // the file Load reads; nullopt: none
  std::optional<std::string> atSave;  // the file as the user left it for Save; nullopt: removed
  std::string saved;                  // the file after Save
  std::vector<std::string> logged;    // what Load and Save log, after the prefix
  bool saveSucceeds = true;           // what Save returns
};

void PrintTo(const EditCase& row, std::ostream* out) { *out << row.name; }

class SettingsEditTest : public SettingsFileTest, public ::testing::WithParamInterface<EditCase> {
 protected:
  // Written in place, as an editor saves over the file it opened: the same file.
  void Put(const std::optional<std::string>& file) {
    if (file) {
      WriteBytes(path, *file);
    } else {
      std::filesystem::remove(path);
    }
  }
};

// Save compares three things: the text an entry had at Load, its text now, and the value in
// memory. Text that differs from Load is the user's and stays; unchanged text gives way to the
// value in memory. So Port=0 in both files becomes 80, while an edited address beside it is kept.
TEST_P(SettingsEditTest, SaveKeepsWhatTheUserChangedSinceLoad) {
  const EditCase& c = GetParam();
  Settings settings;
  Put(c.atLoad);
  // The result is not checked here because the row with the unreadable file expects this load to
  // fail; the log comparison at the end covers it.
  test::LoadOnScreen(settings, path, kSmallScreen);
  Put(c.atSave);
  EXPECT_EQ(settings.Save(path), c.saveSucceeds);
  EXPECT_EQ(FileBytes(path), c.saved);
  std::vector<std::string> logged;
  // Taken by value, since the placeholder is replaced in the copy and the row itself is const.
  for (std::string message : c.logged) {
    const std::size_t at = message.find("<path>");
    if (at != std::string::npos) {
      // 6 is the length of the placeholder. The rows cannot name the real path, because the
      // temporary folder exists only once the test runs.
      message.replace(at, 6, path);
    }
    logged.push_back(LogLine("Settings: " + message));
  }
  EXPECT_EQ(log.lines, logged);
}

const std::string kLoadedDevice = "Address=127.0.0.1\r\nPort=8080\r\n";

// An entry absent at one of the two moments is treated by direction: one added since Load is the
// user's and stays, one removed is written again from memory. The two rows that expect Save to
// return false are those where Load took no values from a file and a file is there at Save.
INSTANTIATE_TEST_SUITE_P(
    Edits, SettingsEditTest,
    ::testing::Values(
        EditCase{"EditedAddressAndPortAreKept",
                 FullFile(kLoadedDevice),
                 FullFile("Address=localhost\r\nPort=9090\r\n"),
                 FullFile("Address=localhost\r\nPort=9090\r\n"),
                 {Kept("Address", "localhost"), Kept("Port", "9090")}},
        EditCase{"EditedWindowEntryIsKept",
                 FullFile(kLoadedDevice),
                 "[frmMain]\r\nAppWidth=500" + FullFile(kLoadedDevice).substr(23),
                 "[frmMain]\r\nAppWidth=500" + FullFile(kLoadedDevice).substr(23),
                 {Kept("AppWidth", "500")}},
        EditCase{"UnchangedOutOfRangePortIsStillCorrected",
                 FullFile("Address=127.0.0.1\r\nPort=0\r\n"),
                 FullFile("Address=localhost\r\nPort=0\r\n"),
                 FullFile("Address=localhost\r\nPort=80\r\n"),
                 {"Port \"0\" is not between 1 and 65534, using 80", Kept("Address", "localhost")}},
        EditCase{"EntryAddedWhileConnectedIsKept",
                 FullFile("Address=127.0.0.1\r\n"),
                 FullFile("Address=127.0.0.1\r\nPort=9090\r\n"),
                 FullFile("Address=127.0.0.1\r\nPort=9090\r\n"),
                 {Kept("Port", "9090")}},
        EditCase{"EntryRemovedWhileConnectedIsWrittenAgain",
                 FullFile(kLoadedDevice),
                 FullFile("Address=127.0.0.1\r\n"),
                 FullFile(kLoadedDevice),
                 {}},
        EditCase{"FileRemovedWhileConnectedIsWrittenAfresh",
                 FullFile(kLoadedDevice),
                 std::nullopt,
                 FullFile(kLoadedDevice),
                 {}},
        // Nothing of it was read at Load: all of it is the user's.
        EditCase{"FileCreatedWhileConnectedIsLeftAsItIs",
                 std::nullopt,
                 "[Device]\r\nPort=9090\r\n",
                 "[Device]\r\nPort=9090\r\n",
                 {"<path> left unchanged, there was no file at Connect"},
                 false},
        EditCase{"BlanksAroundTheValueAreNoEdit",
                 FullFile(kLoadedDevice),
                 FullFile("Address =  127.0.0.1 \r\nPort=8080\r\n"),
                 FullFile(kLoadedDevice),
                 {}},
        // Quotes as some editors write them, around values nobody touched: no edit,
        // and written back as the unquoted values would be.
        EditCase{"QuotedValueLeftAloneIsNoEdit",
                 FullFile("Address=\"127.0.0.1\"\r\nPort=8080\r\n"),
                 FullFile("Address=\"127.0.0.1\"\r\nPort=8080\r\n"),
                 FullFile(kLoadedDevice),
                 {}},
        EditCase{"SingleQuotedValueLeftAloneIsNoEdit",
                 FullFile("Address='127.0.0.1'\r\nPort=8080\r\n"),
                 FullFile("Address='127.0.0.1'\r\nPort=8080\r\n"),
                 FullFile(kLoadedDevice),
                 {}},
        EditCase{"QuotedEditIsKeptWithItsQuotes",
                 FullFile(kLoadedDevice),
                 FullFile("Address=\"localhost\"\r\nPort=8080\r\n"),
                 FullFile("Address=\"localhost\"\r\nPort=8080\r\n"),
                 {Kept("Address", "\"localhost\"")}},
        EditCase{
            "ForeignEditsStayAndAreNoConcern",
            FullFile(kLoadedDevice),
            "; added while connected\r\n" + FullFile(kLoadedDevice) + "\r\n[Mine]\r\nKey=1\r\n",
            "; added while connected\r\n" + FullFile(kLoadedDevice) + "\r\n[Mine]\r\nKey=1\r\n",
            {}},
        // Load read nothing: the values in memory are no settings of the user's, and
        // the file, readable again, is left exactly as the user has it.
        EditCase{"FileUnreadableAtLoadIsLeftAsItIsAtSave",
                 std::string("\xFF\xFE\0\0", 4),
                 "[Device]\r\nAddress=localhost\r\nPort=9090\r\n",
                 "[Device]\r\nAddress=localhost\r\nPort=9090\r\n",
                 {"cannot read the text encoding of <path>, its values are not used",
                  "<path> left unchanged, it could not be read at Connect"},
                 false}),
    [](const ::testing::TestParamInfo<EditCase>& row) { return std::string(row.param.name); });

// The object still holds port 8080 while the file says 9090. If the first Save took the kept 9090
// as the new text to compare with, the second would see no edit and write 8080 over it. The log
// line is therefore expected twice.
TEST_F(SettingsFileTest, KeptEditIsKeptAgainAtALaterSave) {
  WriteBytes(path, FullFile(kLoadedDevice));
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  WriteBytes(path, FullFile("Address=127.0.0.1\r\nPort=9090\r\n"));
  ASSERT_TRUE(settings.Save(path));
  // A second Disconnect without a Connect between must not undo the edit.
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), FullFile("Address=127.0.0.1\r\nPort=9090\r\n"));
  EXPECT_EQ(log.lines, (std::vector<std::string>{LogLine("Settings: " + Kept("Port", "9090")),
                                                 LogLine("Settings: " + Kept("Port", "9090"))}));
}

// The opposite of a kept edit: the text Save writes itself must become the one later saves compare
// with. Otherwise the 80 it put in place of the 0 would look like an edit, and the second Save
// would log that it keeps it.
TEST_F(SettingsFileTest, OwnWritesAreNoEditsAtALaterSave) {
  WriteBytes(path, FullFile("Address=127.0.0.1\r\nPort=0\r\n"));
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  ASSERT_TRUE(settings.Save(path));
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), FullFile("Address=127.0.0.1\r\nPort=80\r\n"));
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           LogLine("Settings: Port \"0\" is not between 1 and 65534, using 80")}));
}

TEST_F(SettingsFileTest, SaveLeavesAFileAloneThatHoldsEveryValueAlready) {
  // Written twice: the first Save corrects the port, the second finds nothing to do
  // and must not touch the file (no rewrite, no flush to disk at every Disconnect).
  WriteBytes(path, FullFile("Address=127.0.0.1\r\nPort=0\r\n"));
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  // A year back, as the file system stores it (Windows keeps 100 ns steps).
  const auto setBack = [&] {
    // With the time set 24 * 365 hours back, a rewrite shows as a clear difference. Comparing with
    // the time of the write just before could miss one that falls within the same step of the file
    // system's clock.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    return std::filesystem::last_write_time(path);
  };
  auto old = setBack();
  ASSERT_TRUE(settings.Save(path));
  EXPECT_NE(std::filesystem::last_write_time(path), old) << "the corrected port was not written";
  // Set back once more, since the first Save has given the file a current time.
  old = setBack();
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(std::filesystem::last_write_time(path), old) << "an unchanged file was rewritten";
  EXPECT_EQ(FileBytes(path), FullFile("Address=127.0.0.1\r\nPort=80\r\n"));
}

// ---- only the file that was read is written -----------------------------------------

TEST_F(SettingsFileTest, FileMovedInWhileConnectedIsLeftAloneAndReadAtTheNextLoad) {
  const std::string loaded = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  WriteBytes(path, loaded);
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  // The file that was read still exists, under another name: the one now at the path
  // is surely another file.
  const std::string away = dir.Path("read-at-connect.cfg");
  // The rename keeps the loaded file in existence, so its identity cannot be given to the file
  // written next at the old path.
  std::filesystem::rename(path, away);
  const std::string other = "; another program's\r\n[Device]\r\nPort=1\r\n";
  WriteBytes(path, other);

  EXPECT_FALSE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), other);
  // The file that was read is not followed to its new name either; Save changes neither of the
  // two.
  EXPECT_EQ(FileBytes(away), loaded);
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{LogLine(
                "Settings: " + path + " left unchanged, it is not the file read at Connect")}));

  // Read, it is the file Save writes.
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_EQ(settings.device.Port, 1);
  ASSERT_TRUE(settings.Save(path));
  // A comparison of the beginning only: the foreign comment and Port=1 stay byte for byte, and the
  // entries this file lacks are added behind them.
  EXPECT_EQ(FileBytes(path).compare(0, other.size(), other), 0) << FileBytes(path);
  EXPECT_NE(FileBytes(path).find("MaxUiLogLines=1000"), std::string::npos) << FileBytes(path);
}

TEST_F(SettingsFileTest, FileItselfWrittenStaysTheFileOfLaterSaves) {
  // No file at Load: the one Save creates is its own, and so is each it puts in place.
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  ASSERT_TRUE(settings.Save(path));
  // A different port for each Save, because a Save that finds its values already in the file
  // writes nothing and would not show whether the file still counts as its own.
  settings.device.Port = 8081;
  ASSERT_TRUE(settings.Save(path));
  settings.device.Port = 8082;
  ASSERT_TRUE(settings.Save(path));
  EXPECT_NE(FileBytes(path).find("\r\nPort=8082\r\n"), std::string::npos) << FileBytes(path);
  // An edit or a strange file would be reported here, so the empty log shows that Save recognises
  // its own earlier writes.
  EXPECT_EQ(log.lines, std::vector<std::string>{});
}

// ---- a read that fails part-way ------------------------------------------------------

// The first read gives the file's first bytes, every later one fails: a disk or a
// share that fails in the middle of the file.
int readsSoFar = 0;
bool ReadFailsAfterFirstBytes(FileHandle file, char* data, std::size_t size, std::size_t& count) {
  if (readsSoFar++ == 0) {
    // At most 24 bytes, which cuts the test's file inside the address: "[Device]" with its line
    // end is 10 bytes, and the other 14 are "Address=127.0.". Taken for the whole file, this would
    // give a wrong address and no port.
    return SystemFileCalls().read(file, data, size < 24 ? size : 24, count);
  }
  return false;
}

TEST_F(SettingsFileTest, ReadThatFailsPartWayIsNoEndOfTheFile) {
  const std::string file =
      "[Device]\r\nAddress=127.0.0.1\r\nPort=8080\r\n; the user's notes\r\n[Mine]\r\nKey=1\r\n";
  WriteBytes(path, file);
  Settings settings;
  // Taken before Load, so that the comparison below shows a failed Load changing no field, not
  // even to the defaults.
  const std::string untouched = Describe(settings);
  {
    // Starts from the system's calls and replaces just the read, so opening and the other steps
    // stay real.
    FileSystemCalls calls = SystemFileCalls();
    calls.read = &ReadFailsAfterFirstBytes;
    const test::ScopedSwap swapped(ActiveFileSystemCalls(), calls);
    readsSoFar = 0;
    EXPECT_FALSE(test::LoadOnScreen(settings, path, kSmallScreen));
    // The failure is remembered in the object and not just returned: this state is what makes both
    // saves below refuse, even after the file can be read again.
    EXPECT_EQ(settings.source(), Settings::Source::kUnread);
    EXPECT_STREQ(settings.unread().why, "it cannot be read");
    EXPECT_EQ(Describe(settings), untouched) << "the bytes before the failure were taken";
    // Still failing at Disconnect: the bytes read are not the file to write back.
    readsSoFar = 0;
    EXPECT_FALSE(settings.Save(path));
    EXPECT_EQ(FileBytes(path), file);
  }
  // Readable again at Disconnect: still not read at Connect, so still not written.
  EXPECT_FALSE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), file);
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  const std::string unread =
      LogLine("Settings: " + path + " left unchanged, it could not be read at Connect");
  // One line for the failed Load and one for each refused Save. The reason stays the one from
  // Connect, although the file is readable at the second Save.
  EXPECT_EQ(log.lines, (std::vector<std::string>{LogLine("Failed to load settings from " + path),
                                                 unread, unread}));
}

// ---- nothing of the save's own is left behind ----------------------------------------

// As a killed save an hour ago would leave it. A folder's time cannot be set
// everywhere (not under Wine): it is left as it is there.
void WrittenAnHourAgo(const std::string& file) {
  const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  if (std::filesystem::is_directory(file)) {
    std::error_code notEverywhere;
    // The overload with an error code does not throw, so a platform that refuses merely leaves the
    // folder with its current time. For a regular file the throwing form below is used, because a
    // test about old leftovers would mean nothing if the time had not been set.
    std::filesystem::last_write_time(file, hourAgo, notEverywhere);
    return;
  }
  std::filesystem::last_write_time(file, hourAgo);
}

// A save killed right before its replace: its temporary file is written and closed,
// and nothing after that runs.
bool KilledBeforeTheReplace(const std::string& /*source*/, const std::string& /*target*/) {
  // Reporting a failed replace makes Save stop before the new file takes its place; together with
  // NothingRemoved this leaves the folder as a killed process would.
  return false;
}
// Claims success without removing, so that the clean-up after the failed replace leaves the
// temporary file where it is.
bool NothingRemoved(const std::string& /*path*/) { return true; }

TEST_F(SettingsFileTest, TemporaryOfAKilledSaveIsRemovedByTheNextSave) {
  WriteBytes(path, FullFile(kLoadedDevice));
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  settings.device.Port = 8081;
  {
    FileSystemCalls calls = SystemFileCalls();
    calls.replace = &KilledBeforeTheReplace;
    calls.remove = &NothingRemoved;
    const test::ScopedSwap swapped(ActiveFileSystemCalls(), calls);
    EXPECT_FALSE(settings.Save(path));
  }
  const std::vector<std::string> left = TemporaryFilesBeside(path);
  // An ASSERT, because the lines after it use left.front(), which needs an element.
  ASSERT_EQ(left.size(), 1u) << "the killed save left its temporary";
  // Killed an hour ago: no save is still writing it.
  WrittenAnHourAgo(dir.Path(left.front()));
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  EXPECT_EQ(FileBytes(path), FullFile("Address=127.0.0.1\r\nPort=8081\r\n"));
}

// Names beside the settings file at a Save: only the save's own naming (~pw, twelve
// lower-case hex digits, .tmp) on a regular file is a leftover of ours.
struct LeftoverCase {
  const char* name;
  const char* fileName;
  bool removed;
  bool directory = false;
  bool fresh = false;  // written just now, as by a save still running elsewhere
};

void PrintTo(const LeftoverCase& row, std::ostream* out) { *out << row.name; }

class SettingsLeftoverTest : public SettingsFileTest,
                             public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(SettingsLeftoverTest, OnlyTheSavesOwnNamingIsRemoved) {
  const LeftoverCase& c = GetParam();
  // A port to correct: Save writes the file, and looks beside it.
  WriteBytes(path, FullFile("Address=127.0.0.1\r\nPort=0\r\n"));
  const std::string leftover = dir.Path(c.fileName);
  if (c.directory) {
    std::filesystem::create_directory(leftover);
  } else {
    WriteBytes(leftover, "172 bytes of a save, or the user's own");
  }
  // Fresh files keep the time of their creation. The row with a fresh file uses the same name as
  // the first row, so age alone decides between removed and kept there.
  if (!c.fresh) {
    WrittenAnHourAgo(leftover);
  }
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  ASSERT_TRUE(settings.Save(path));
  // exists() is true for a file and for a folder, so one check serves the rows of both kinds.
  EXPECT_EQ(std::filesystem::exists(leftover), !c.removed);
  EXPECT_EQ(FileBytes(path), FullFile("Address=127.0.0.1\r\nPort=80\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, SettingsLeftoverTest,
    ::testing::Values(LeftoverCase{"OwnNaming", "~pw8c5c26085b52.tmp", true},
                      LeftoverCase{"OwnNamingAllDigits", "~pw000000000000.tmp", true},
                      LeftoverCase{"ElevenDigits", "~pw8c5c26085b5.tmp", false},
                      LeftoverCase{"ThirteenDigits", "~pw8c5c26085b521.tmp", false},
                      LeftoverCase{"UpperCaseDigits", "~pw8C5C26085B52.tmp", false},
                      LeftoverCase{"NoHexDigit", "~pw8c5c26085b5g.tmp", false},
                      LeftoverCase{"Words", "~pwnotes.tmp", false},
                      LeftoverCase{"AnotherExtension", "~pw8c5c26085b52.tmx", false},
                      LeftoverCase{"MoreAfterTheName", "~pw8c5c26085b52.tmp.txt", false},
                      LeftoverCase{"DirectoryOfOwnNaming", "~pw8c5c26085b52.tmp", false, true},
                      LeftoverCase{"OwnNamingOfASaveStillRunning", "~pw8c5c26085b52.tmp", false,
                                   false, true}),
    [](const ::testing::TestParamInfo<LeftoverCase>& row) { return std::string(row.param.name); });

// ---- a save that runs out of memory at any step -------------------------------------

TEST(SettingsSaveWithoutMemory, EveryFailedAllocationLeavesNoHandleNoTemporaryAndAWholeFile) {
  TempDir dir;
  const std::string path = dir.Path("Pinwatch.cfg");
  const std::string mine = "; the user's\r\n[Device]\r\nAddress=127.0.0.1\r\nPort=8080\r\n";
  WriteBytes(path, mine);
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, ScreenSize{1024, 768}));
  // The number to come back to after every round. The function gives -1 where the descriptors
  // cannot be listed, and the check that follows stops the test then, since comparing -1 with -1
  // would prove nothing.
  const long handles = test::OpenHandleCount();
  ASSERT_GT(handles, 0);
  std::size_t failures = 0;
  // Lets a later allocation of Save fail in each round, until a round passes in which none failed:
  // then Save has run past its last allocation and the loop ends. There is no fixed bound, because
  // the number of allocations is not known beforehand.
  for (std::size_t n = 0;; ++n) {
    // A port of its own each time: every Save has something to write.
    settings.device.Port = 9000 + static_cast<int>(n % 1000);
    test::FailOneAllocationOnThisThread(n);
    const bool saved = settings.Save(path);
    // Must come before the checks, since they allocate memory themselves and must not meet the
    // failure meant for Save. The result tells whether an allocation did fail in this round.
    const bool failed = test::StopFailingAllocations();
    ASSERT_EQ(test::OpenHandleCount(), handles) << "allocation " << n;
    ASSERT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{}) << "allocation " << n;
    const std::string bytes = FileBytes(path);
    // The last 11 characters of the text are "Port=8080" and its line end. They are left out
    // because the port may have been written by now, while the user's comment and address before
    // them must be whole in every round.
    ASSERT_EQ(bytes.compare(0, mine.size() - 11, mine.substr(0, mine.size() - 11)), 0)
        << "allocation " << n << ": " << ::testing::PrintToString(bytes);
    // The return value of Save is checked only in the round without a failure. In the other rounds
    // either result is accepted, as long as no descriptor or temporary file stays and the user's
    // text is whole.
    if (!failed) {
      EXPECT_TRUE(saved);
      EXPECT_NE(bytes.find("Port=" + std::to_string(settings.device.Port) + "\r\n"),
                std::string::npos)
          << ::testing::PrintToString(bytes);
      break;
    }
    ++failures;
  }
  // Guards against a sweep that ends at once, for instance when the hook does not take effect, and
  // would pass without having tested anything.
  EXPECT_GT(failures, 10u) << "the sweep reached no step of the save";
}

// ---- files the reader will not take --------------------------------------------------

constexpr std::size_t kOneMegabyte = std::size_t{1} << 20;

TEST_F(SettingsFileTest, FileOverOneMegabyteIsNeitherReadNorWritten) {
  std::string huge = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  // Padding with line feeds keeps the text valid and its entries readable, so the size of 1048577
  // bytes is the only reason to refuse it.
  huge.resize(kOneMegabyte + 1, '\n');
  WriteBytes(path, huge);
  Settings settings;
  const std::string untouched = Describe(settings);

  EXPECT_FALSE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_EQ(Describe(settings), untouched);
  // The file is still too large at Save, and the message then names the size, where a file
  // readable again would be said to have been unread at Connect.
  EXPECT_FALSE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), huge);
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                LogLine("Settings: " + path + " is larger than 1 MB, its values are not used"),
                LogLine("Settings: " + path + " left unchanged, it is larger than 1 MB")}));
}

TEST_F(SettingsFileTest, FileOfOneMegabyteIsRead) {
  std::string large = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  // Exactly 1048576 bytes: the limit itself is still accepted, one byte more is not.
  large.resize(kOneMegabyte, '\n');
  WriteBytes(path, large);
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_EQ(settings.device.Port, 8080);
  // The text behind the check is evaluated only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// ---- text encodings ---------------------------------------------------------------

// One text in the two forms the encodings below are made from: UTF-8 bytes and UTF-16
// code units, both written by the compiler from the same literal.
struct Text {
  std::string utf8;
  std::u16string utf16;
};
// The prefix is pasted onto the first of several adjacent literals, and joining them gives the
// rest the same encoding. The u8 form fits std::string only up to C++17; from C++20 on its
// characters are char8_t.
#define BOTH_FORMS(literal) \
  Text { u8##literal, u##literal }

using test::Utf16Bytes;

struct EncodingCase {
  const char* name;
  // Turns both forms of a text into file bytes, so the same row makes the file to load and the
  // file expected after Save.
  std::function<std::string(const Text&)> encode;  // the file's bytes for a text
};

void PrintTo(const EncodingCase& row, std::ostream* out) { *out << row.name; }

class SettingsEncodingTest : public SettingsFileTest,
                             public ::testing::WithParamInterface<EncodingCase> {};

// Save has to write the entries it adds in the encoding of the file as well. Eight-bit text
// appended to a UTF-16 file would make the whole unreadable, and a lost or doubled mark would also
// show in the byte comparison.
TEST_P(SettingsEncodingTest, FileIsReadAndWrittenBackInItsOwnEncoding) {
  // Characters from beyond one byte, beyond the Latin range and beyond 16 bits.
  const Text before = BOTH_FORMS(
      "; Pinwatch \u2013 B\u00FCro \u260E \U0001D11E\r\n"
      "[Device]\r\nAddress=127.0.0.1\r\nPort=8080\r\n");
  // The first two lines of the section are unchanged and the eight other entries follow, so the
  // result mixes text carried over with text Save made itself.
  const Text after = BOTH_FORMS(
      "; Pinwatch \u2013 B\u00FCro \u260E \U0001D11E\r\n"
      "[Device]\r\nAddress=127.0.0.1\r\nPort=8080\r\n\r\n"
      "[frmMain]\r\nAppWidth=350\r\nAppHeight=300\r\nAppPositionX=30\r\nAppPositionY=30\r\n"
      "Maximized=0\r\nAlwaysOnTop=0\r\n\r\n"
      "[Logging]\r\nLogToFile=0\r\nMaxUiLogLines=1000\r\n");
  WriteBytes(path, GetParam().encode(before));

  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_EQ(settings.device.Address, "127.0.0.1");
  EXPECT_EQ(settings.device.Port, 8080);
  ASSERT_TRUE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), GetParam().encode(after));
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// Utf16Bytes puts the byte order mark in front and takes true for big-endian order. The mark is
// needed: the same text without it is among the unreadable cases further down.
INSTANTIATE_TEST_SUITE_P(
    Encodings, SettingsEncodingTest,
    ::testing::Values(EncodingCase{"Utf8", [](const Text& text) { return text.utf8; }},
                      EncodingCase{"Utf8WithMark",
                                   [](const Text& text) { return "\xEF\xBB\xBF" + text.utf8; }},
                      EncodingCase{"Utf16LittleEndian",
                                   [](const Text& text) { return Utf16Bytes(text.utf16, false); }},
                      EncodingCase{"Utf16BigEndian",
                                   [](const Text& text) { return Utf16Bytes(text.utf16, true); }}),
    [](const ::testing::TestParamInfo<EncodingCase>& row) { return std::string(row.param.name); });

struct UnreadableCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const UnreadableCase& row, std::ostream* out) { *out << row.name; }

// Covers files whose bytes are no text the reader takes. Load must leave the fields untouched and
// Save must leave the bytes untouched, since writing would replace text that was not understood.
class UnreadableEncodingTest : public SettingsFileTest,
                               public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableEncodingTest, FileIsNeitherReadNorWritten) {
  WriteBytes(path, GetParam().bytes);
  Settings settings;
  const std::string untouched = Describe(settings);

  EXPECT_FALSE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_EQ(Describe(settings), untouched);
  EXPECT_FALSE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), GetParam().bytes);
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{
          LogLine("Settings: cannot read the text encoding of " + path +
                  ", its values are not used"),
          LogLine("Settings: " + path + " left unchanged, its text encoding cannot be read")}));
}

const std::u16string kDeviceUnits = u"[Device]\r\nAddress=127.0.0.1\r\nPort=8080\r\n";

std::string Utf32LittleEndian(const std::u16string& ascii) {
  // The length is given because the literal holds zero bytes, at which the constructor without a
  // length would stop. The first two bytes are also the mark of little-endian UTF-16, so this file
  // tests that the longer mark is not mistaken for it.
  std::string bytes("\xFF\xFE\0\0", 4);
  for (const char16_t unit : ascii) {
    // Correct for ASCII only: the low byte is kept and three zeros follow, so '[' becomes 5B 00 00
    // 00. The big-endian function puts the zeros in front.
    bytes += std::string(1, static_cast<char>(unit)) + std::string(3, '\0');
  }
  return bytes;
}

std::string Utf32BigEndian(const std::u16string& ascii) {
  std::string bytes("\0\0\xFE\xFF", 4);
  for (const char16_t unit : ascii) {
    bytes += std::string(3, '\0') + std::string(1, static_cast<char>(unit));
  }
  return bytes;
}

// Each UTF-16 row spoils one thing: the mark cut off with substr(2), a stray last byte, half of a
// surrogate pair, or a zero character. In the eight-bit row the length 30 is 10 for the section
// line, 17 for the address, the zero byte and the line end, so the text behind the zero is in the
// file too.
INSTANTIATE_TEST_SUITE_P(
    Encodings, UnreadableEncodingTest,
    ::testing::Values(
        UnreadableCase{"Utf32LittleEndian", Utf32LittleEndian(kDeviceUnits)},
        UnreadableCase{"Utf32BigEndian", Utf32BigEndian(kDeviceUnits)},
        UnreadableCase{"Utf16LittleEndianWithoutMark", Utf16Bytes(kDeviceUnits, false).substr(2)},
        UnreadableCase{"Utf16BigEndianWithoutMark", Utf16Bytes(kDeviceUnits, true).substr(2)},
        UnreadableCase{"Utf16OddLength", Utf16Bytes(kDeviceUnits, false) + "x"},
        UnreadableCase{"Utf16LoneHighSurrogate", Utf16Bytes(u"[Device]\r\n\xD800x\r\n", false)},
        UnreadableCase{"Utf16LoneLowSurrogate", Utf16Bytes(u"[Device]\r\n\xDC00x\r\n", true)},
        UnreadableCase{"Utf16HighSurrogateAtEnd", Utf16Bytes(u"[Device]\r\n\xD83D", false)},
        UnreadableCase{"Utf16Nul", Utf16Bytes(std::u16string(u"[Device]\r\n") + u'\0', false)},
        UnreadableCase{"NulInEightBitText",
                       std::string("[Device]\r\nAddress=127.0.0.1\0\r\n", 30)}),
    [](const ::testing::TestParamInfo<UnreadableCase>& row) {
      return std::string(row.param.name);
    });

// ---- failures ---------------------------------------------------------------------

TEST_F(SettingsFileTest, FailedSaveLeavesOldFileIntact) {
  const std::string old = "[Device]\r\nAddress=127.0.0.1\r\nPort=8080\r\n; mine\r\n";
  // The settings file is a link into a folder that is gone: it reads as missing, and
  // no temporary file can be made beside its target.
  const std::string link = dir.Path("linked.cfg");
  std::error_code error;
  // Where links cannot be made, as for some Windows accounts, the error code keeps this from
  // throwing and the test is skipped below.
  std::filesystem::create_symlink(dir.Path("gone") + "/Pinwatch.cfg", link, error);
  if (error || !std::filesystem::is_symlink(link)) {
    GTEST_SKIP() << "no links here";
  }
  WriteBytes(path, old);

  Settings settings;
  // This object has loaded nothing, and such an object may create a file, so the only thing that
  // can stop this Save is the folder the link points into.
  settings.device.Port = 1234;
  EXPECT_FALSE(settings.Save(link));
  // The link must not be replaced by a regular file, which would quietly cut the user's settings
  // off from the place they are kept.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(FileBytes(path), old) << "no other file is touched";
  EXPECT_EQ(log.lines, std::vector<std::string>{LogLine("Failed to save settings to " + link)});
}

TEST_F(SettingsFileTest, SaveIntoMissingDirectoryFails) {
  const std::string nowhere = dir.Path("missing") + "/Pinwatch.cfg";
  EXPECT_FALSE(Settings().Save(nowhere));
  // Save does not create the folder in order to succeed.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("missing")));
  EXPECT_EQ(log.lines, std::vector<std::string>{LogLine("Failed to save settings to " + nowhere)});
}

TEST_F(SettingsFileTest, UnreadableFileFailsLoadAndSaveWithoutChanges) {
  // A directory where the file should be: it exists but cannot be read.
  std::filesystem::create_directory(path);
  Settings settings;
  // Values that are neither the initial ones nor the loaded defaults, so a failed Load that reset
  // the fields to either would be noticed.
  settings.AppWidth = 777;
  settings.device.Port = 8080;
  const std::string untouched = Describe(settings);

  EXPECT_FALSE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_EQ(Describe(settings), untouched);
  // Saving would lose whatever the unreadable file holds.
  EXPECT_FALSE(settings.Save(path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{
                LogLine("Settings: " + path + " is not a regular file, its values are not used"),
                LogLine("Settings: " + path + " left unchanged, it is not a regular file")}));
}

// ---- through the file system table ------------------------------------------------

// Steps of the file system table that the tests below make fail; plain functions, as
// the table takes.
bool MarkedReadOnly(const std::string& /*path*/) { return true; }
bool ReplaceFails(const std::string& /*source*/, const std::string& /*target*/) { return false; }
// Stands for a file that exists but cannot be opened. HeldByAnotherProgram answers kBusy instead,
// which Load treats differently: it tries such a file again before giving up.
OpenResult ReadFails(const std::string& /*path*/, FileHandle& /*file*/) {
  return OpenResult::kFailed;
}
int busyOpens = 0;
OpenResult HeldByAnotherProgram(const std::string& /*path*/, FileHandle& /*file*/) {
  ++busyOpens;
  return OpenResult::kBusy;
}

// A file loaded while all was well, then saved with one step of the table failing.
struct FailingTableCase {
  const char* name;
  void (*fail)(FileSystemCalls& calls);
  std::string logged;  // the line Save logs, with "@" for the path
};

void PrintTo(const FailingTableCase& row, std::ostream* out) { *out << row.name; }

class SettingsFailingTableTest : public SettingsFileTest,
                                 public ::testing::WithParamInterface<FailingTableCase> {};

TEST_P(SettingsFailingTableTest, SaveLeavesTheFileAsItWasAndSaysWhy) {
  const std::string file = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  WriteBytes(path, file);
  Settings settings;
  // Loads with the real calls, before the table is swapped, so the file counts as read and the
  // failure meets Save alone.
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  settings.device.Port = 8081;
  FileSystemCalls calls = SystemFileCalls();
  GetParam().fail(calls);
  const test::ScopedSwap swapped(ActiveFileSystemCalls(), calls);
  EXPECT_FALSE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), file);
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  std::string logged = GetParam().logged;
  // Every row needs its "@": without one, find gives npos and replace throws std::out_of_range.
  logged.replace(logged.find('@'), 1, path);
  EXPECT_EQ(log.lines, std::vector<std::string>{LogLine(logged)});
}

// The messages tell two outcomes apart: "left unchanged" for a file Save decides not to write,
// "Failed to save" for a step that went wrong. Failing to open the file counts as the second here
// because Load had read it; the next test has the same failure at both moments and expects the
// first.
INSTANTIATE_TEST_SUITE_P(
    Steps, SettingsFailingTableTest,
    ::testing::Values(FailingTableCase{"MarkedReadOnly",
                                       [](FileSystemCalls& c) { c.readOnly = &MarkedReadOnly; },
                                       "Settings: @ left unchanged, it is read-only"},
                      FailingTableCase{"ReplaceFails",
                                       [](FileSystemCalls& c) { c.replace = &ReplaceFails; },
                                       "Failed to save settings to @"},
                      FailingTableCase{"UnreadableAtSave",
                                       [](FileSystemCalls& c) { c.openForReading = &ReadFails; },
                                       "Failed to save settings to @"}),
    [](const ::testing::TestParamInfo<FailingTableCase>& row) {
      return std::string(row.param.name);
    });

// Unreadable at Connect and still at Disconnect (no read right, say): the user hears
// why the file was left alone, not of a failed save.
TEST_F(SettingsFileTest, FileStillUnreadableAtDisconnectIsSaidToBeUnreadSinceConnect) {
  const std::string file = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  WriteBytes(path, file);
  Settings settings;
  FileSystemCalls calls = SystemFileCalls();
  calls.openForReading = &ReadFails;
  // Stays in place to the end of the test, so both Load and Save meet the failing open.
  const test::ScopedSwap swapped(ActiveFileSystemCalls(), calls);
  EXPECT_FALSE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_FALSE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), file);
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{
          LogLine("Failed to load settings from " + path),
          LogLine("Settings: " + path + " left unchanged, it could not be read at Connect")}));
}

TEST_F(SettingsFileTest, FileHeldByAnotherProgramIsTriedAgainThenLeftAlone) {
  const std::string file = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  WriteBytes(path, file);
  Settings settings;
  {
    FileSystemCalls calls = SystemFileCalls();
    calls.openForReading = &HeldByAnotherProgram;
    const test::ScopedSwap swapped(ActiveFileSystemCalls(), calls);
    busyOpens = 0;
    EXPECT_FALSE(test::LoadOnScreen(settings, path, kSmallScreen));
    // How often is left open; the test only asks that a busy file is not given up at the first
    // attempt.
    EXPECT_GT(busyOpens, 1) << "tried again";
  }
  // Free again at Disconnect, the file is still not Save's: Load never read it.
  EXPECT_FALSE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), file);
  EXPECT_EQ(settings.device.Address, "192.168.1.93");
  EXPECT_EQ(
      log.lines,
      (std::vector<std::string>{
          LogLine("Failed to load settings from " + path),
          LogLine("Settings: " + path + " left unchanged, it could not be read at Connect")}));
}

// ---- the files the user leaves ----------------------------------------------------

// A folder of a name the 8-bit file functions of Windows cannot give, or give as
// another folder's, and a settings path that fits them while its temporary name does
// not: the file there is read and written, and no other.
struct FolderCase {
  const char* name;
  std::string folder;     // UTF-8; empty: a folder that makes the path 258 long
  std::string lookAlike;  // a folder of the name best fit gives, or empty
};

void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }

class SettingsFolderTest : public SettingsFileTest,
                           public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SettingsFolderTest, FileInTheFolderIsReadAndWrittenAndNoOther) {
  const FolderCase& c = GetParam();
  std::string folder = c.folder;
  if (folder.empty()) {
    // Counts the characters around the folder name, so that the name can fill the path to 258. If
    // they are 60, the name is the 9 of "pinwatch-" and 189 times 'd', and 60 + 198 = 258. This
    // works while they are at most 249. The temporary name is 19 characters against the 12 of
    // Pinwatch.cfg, so its path has 265 and passes the usual 260 of Windows.
    const std::size_t around = dir.Utf8Path("").size() + std::string("/Pinwatch.cfg").size();
    folder = "pinwatch-" + std::string(258 - around - 9, 'd');
  }
  // Made from UTF-8, since on Windows a path built from a plain char string goes through the 8-bit
  // code page, which may have no such letter.
  std::filesystem::create_directory(std::filesystem::u8path(dir.Utf8Path(folder)));
  const std::string file = dir.Utf8Path(folder) + "/Pinwatch.cfg";
  if (c.folder.empty()) {
    ASSERT_EQ(file.size(), 258u) << file;
  }
  const std::string mine = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file before Load opens it.
  std::ofstream(std::filesystem::u8path(file), std::ios::binary) << mine;
  std::string otherFile;
  const std::string theirs = DeviceFile("Address=127.0.0.1\r\nPort=1");
  // Puts a second settings file, with port 1, into the folder that a lossy conversion of the name
  // would lead to. Reading that one would show as a wrong port, writing it as changed bytes.
  if (!c.lookAlike.empty()) {
    std::filesystem::create_directory(dir.Path(c.lookAlike));
    otherFile = dir.Path(c.lookAlike) + "/Pinwatch.cfg";
    WriteBytes(otherFile, theirs);
  }

  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, file, kSmallScreen));
  EXPECT_EQ(settings.device.Port, 8080);
  ASSERT_TRUE(settings.Save(file));
  std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
  // The extra parentheses around the first argument keep the line from being read as the
  // declaration of a function.
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved.compare(0, mine.size(), mine), 0) << saved;
  EXPECT_NE(saved.find("MaxUiLogLines=1000"), std::string::npos) << saved;
  if (!otherFile.empty()) {
    EXPECT_EQ(FileBytes(otherFile), theirs);
  }
  EXPECT_EQ(TemporaryFilesBeside(file), std::vector<std::string>{});
  EXPECT_EQ(log.lines, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SettingsFolderTest,
    ::testing::Values(FolderCase{"Cyrillic", "pinwatch-\xD0\x96", ""},
                      FolderCase{"Chinese", "\xE6\xA3\x80\xE6\x9F\xA5", ""},
                      FolderCase{"PolishLookAlike", "pinwatch-\xC5\x81", "pinwatch-L"},
                      FolderCase{"SettingsPathOf258Characters", "", ""}),
    [](const ::testing::TestParamInfo<FolderCase>& row) { return std::string(row.param.name); });

TEST_F(SettingsFileTest, NoPathMeansNoFile) {
  Settings settings;
  // The result is left unchecked; what counts is that the defaults are in place even without a
  // path, unlike after a file that exists but cannot be read, where the fields stay as they were.
  test::LoadOnScreen(settings, "", kSmallScreen);
  EXPECT_EQ(settings.device.Address, "192.168.1.93");
  EXPECT_EQ(settings.AppWidth, 350);
  EXPECT_FALSE(settings.Save(""));
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           LogLine("Settings: the settings file cannot be named, using defaults"),
                           LogLine("Settings: the settings file cannot be named, nothing saved")}));
}

TEST_F(SettingsFileTest, ReadOnlyFileIsReadAndLeftAsItIs) {
  const std::string file = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  WriteBytes(path, file);
  // Replacing a file by a rename needs write permission on its folder, not on the file, on POSIX
  // systems. Save would therefore succeed there unless it looked at the file's own permission,
  // which is what this test requires of it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  Settings settings;
  ASSERT_TRUE(test::LoadOnScreen(settings, path, kSmallScreen));
  EXPECT_EQ(settings.device.Port, 8080);
  EXPECT_FALSE(settings.Save(path));
  EXPECT_EQ(FileBytes(path), file);
  EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::owner_write),
            std::filesystem::perms::none)
      << "still read-only";
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           LogLine("Settings: " + path + " left unchanged, it is read-only")}));
  // Given back so that the file can be deleted with its folder: Windows refuses to delete a
  // read-only file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

TEST_F(SettingsFileTest, DisconnectWithoutConnectLeavesAnExistingFileAlone) {
  const std::string file = DeviceFile("Address=127.0.0.1\r\nPort=8080");
  WriteBytes(path, file);
  Settings settings;
  // The fields hold only the initial values, among them a window of size 0, and must not replace
  // what the user has. The result is not checked; the file has to stay the same and the log empty,
  // as nothing went wrong that the user should hear about.
  settings.Save(path);
  EXPECT_EQ(FileBytes(path), file);
  EXPECT_EQ(log.lines, std::vector<std::string>{});
}

}  // namespace
}  // namespace pinwatch
