// SettingsForm: the window's values read, checked and saved through the plugin's
// settings code, in a folder of the test's own.
#include "settings_window/settings_form.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "settings/temp_dir.h"

namespace pinwatch::settings_window {
namespace {

// A fresh folder for each test. The tests never create Gate.dll: the form gets only its path and
// derives the settings path from it.
class SettingsFormTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below call dir.Path in their initializers, and
  // members are initialized in the order of their declaration.
  TempDir dir;
  const std::string plugin = dir.Path("Gate.dll");
  const std::string settings = dir.Path("Gate.cfg");
};

TEST_F(SettingsFormTest, ShowsTheFileBesideThePluginByItsName) {
  // The port is written in hexadecimal with a $ prefix: $1F90 = 4096 + 3840 + 144 = 8080. The form
  // must show the decimal number.
  WriteBytes(settings, "[Device]\r\nAddress=127.0.0.1\r\nPort=$1F90\r\nPollPeriodMs=2000\r\n");
  const SettingsForm form(plugin);
  EXPECT_EQ(form.settingsPath(), settings);
  const FormValues values = form.values();
  EXPECT_EQ(values.address, "127.0.0.1");
  EXPECT_EQ(values.port, "8080");
  EXPECT_EQ(values.pollPeriodMs, "2000");
  EXPECT_EQ(form.loadNote(), "Read " + settings + ".");
}

TEST_F(SettingsFormTest, WithoutAFileShowsTheBuiltInAddressAndSaysSo) {
  const SettingsForm form(plugin);
  EXPECT_EQ(form.values().address, "192.168.1.93");
  EXPECT_TRUE(IsBuiltInAddress(form.values().address));
  // Blanks around the address do not count in the comparison with the built-in one.
  EXPECT_TRUE(IsBuiltInAddress(" 192.168.1.93 "));
  EXPECT_FALSE(IsBuiltInAddress("192.168.1.94"));
  EXPECT_EQ(form.loadNote().rfind("There is no settings file yet at " + settings, 0), 0u)
      << form.loadNote();
}

// An empty string in expected means that the field must raise no problem, so {} stands for values
// accepted in full.
struct ValuesCase {
  const char* name;
  FormValues typed;
  FieldProblems expected;  // "*": some problem, not its words
};

void PrintTo(const ValuesCase& row, std::ostream* out) { *out << row.name; }

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base and make its members ambiguous.
class FormCheckTest : public SettingsFormTest, public ::testing::WithParamInterface<ValuesCase> {};

// The exact words are compared where the message names the value the plugin would use; "*" asks
// only that there is some message.
void ExpectProblem(const std::string& found, const std::string& expected, const char* field) {
  if (expected == "*") {
    EXPECT_FALSE(found.empty()) << field;
  } else {
    EXPECT_EQ(found, expected) << field;
  }
}

TEST_P(FormCheckTest, RefusesWhatThePluginWouldReplaceOrMisread) {
  const SettingsForm form(plugin);
  const CheckedValues checked = form.Check(GetParam().typed);
  // All three fields are compared in every case, so a case with one wrong value also proves that
  // the other two raise nothing.
  ExpectProblem(checked.problems.address, GetParam().expected.address, "address");
  ExpectProblem(checked.problems.port, GetParam().expected.port, "port");
  ExpectProblem(checked.problems.pollPeriodMs, GetParam().expected.pollPeriodMs, "poll period");
  // The device values are looked at only when no field was refused. SwitchOnBesideARefusal
  // therefore tests the problems alone, showing that a ticked switch does not hide or change them.
  if (!checked.problems.any()) {
    // What a check hands on to the plugin.
    EXPECT_EQ(checked.device.InputVariables, GetParam().typed.inputVariables ? 1 : 0);
  }
}

// Ports run from 1 to 65534 and periods from 1000 to 10000, both ends included. The messages
// follow two different rules: a bad port falls back to 80 whichever way it is wrong, while a
// period goes to the nearer limit, 999 to 1000 and 20000 to 10000.
INSTANTIATE_TEST_SUITE_P(
    Values, FormCheckTest,
    ::testing::Values(
        ValuesCase{"Good", {"127.0.0.1", "80", "10000"}, {}},
        ValuesCase{"Limits", {"module-1.local", "65534", "1000"}, {}},
        ValuesCase{"HexAndPlus", {" 10.0.0.7 ", "0x1F90", "+5000"}, {}},
        ValuesCase{"SwitchOn", {"127.0.0.1", "80", "10000", true}, {}},
        ValuesCase{"SwitchOnBesideARefusal",
                   {"127.0.0.1", "80", "999", true},
                   {"", "", "\"999\" is not between 1000 and 10000: the plugin would use 1000"}},
        ValuesCase{"PortZero",
                   {"127.0.0.1", "0", "10000"},
                   {"", "\"0\" is not between 1 and 65534: the plugin would use 80", ""}},
        ValuesCase{"PortAbove",
                   {"127.0.0.1", "65535", "10000"},
                   {"", "\"65535\" is not between 1 and 65534: the plugin would use 80", ""}},
        ValuesCase{"PortWord",
                   {"127.0.0.1", "eighty", "10000"},
                   {"", "\"eighty\" is not a port number: the plugin would use 80", ""}},
        ValuesCase{"PeriodShort",
                   {"127.0.0.1", "80", "999"},
                   {"", "", "\"999\" is not between 1000 and 10000: the plugin would use 1000"}},
        ValuesCase{"PeriodLong",
                   {"127.0.0.1", "80", "20000"},
                   {"", "", "\"20000\" is not between 1000 and 10000: the plugin would use 10000"}},
        ValuesCase{"AddressEmpty", {"", "80", "10000"}, {"*", "", ""}},
        ValuesCase{"AddressWithNote", {"192.168.1.50 ; office", "80", "10000"}, {"*", "", ""}},
        ValuesCase{"AddressQuoted", {"\"192.168.1.50\"", "80", "10000"}, {"*", "", ""}},
        ValuesCase{"AllWrong", {"a b", "-1", "x"}, {"*", "*", "*"}}),
    [](const ::testing::TestParamInfo<ValuesCase>& row) { return std::string(row.param.name); });

TEST_F(SettingsFormTest, SaveKeepsTheRestOfTheFileAndAddsThePeriodOnlyWhenSet) {
  const std::string rest = "; my module\r\n[Extra]\r\nMine=1\r\n";
  // The other lines stand before [Device], so the prefix comparison below shows them kept byte for
  // byte and in their place.
  WriteBytes(settings, rest + "[Device]\r\nAddress=127.0.0.1\r\nPort=80\r\n");
  SettingsForm form(plugin);
  SaveOutcome outcome = form.Save({"127.0.0.2", "8080", "10000"});
  ASSERT_TRUE(outcome.saved) << outcome.message;
  EXPECT_EQ(outcome.message,
            "Saved to " + settings + ". The plugin uses it from its next Connect.");
  std::string text = FileBytes(settings);
  EXPECT_EQ(text.rfind(rest + "[Device]\r\nAddress=127.0.0.2\r\nPort=8080\r\n", 0), 0u) << text;
  // The file had no period and the form was saved with 10000, so no entry is added. An existing
  // file does not grow by a key the user did not change.
  EXPECT_EQ(text.find("PollPeriodMs"), std::string::npos) << text;

  // The second save goes through the same form, which must take the file it has just written as
  // its own state and not as another program's change. The period now differs from 10000, so its
  // line appears, directly after Port.
  outcome = form.Save({"127.0.0.2", "8080", "1000"});
  ASSERT_TRUE(outcome.saved) << outcome.message;
  text = FileBytes(settings);
  EXPECT_NE(text.find("Port=8080\r\nPollPeriodMs=1000\r\n"), std::string::npos) << text;
  // A finished save leaves no temporary file beside the settings.
  EXPECT_EQ(TemporaryFilesBeside(settings), std::vector<std::string>{});
}

// The per-input switch as the file has it, and what Save leaves there.
struct SwitchCase {
  const char* name;
  const char* entry;  // the file's InputVariables line, or "" for none
  bool shown;         // the switch as the window opens
  bool typed;         // as the user leaves it
  const char* saved;  // the file's InputVariables line after Save, or "" for none
};

void PrintTo(const SwitchCase& row, std::ostream* out) { *out << row.name; }

class FormSwitchTest : public SettingsFormTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(FormSwitchTest, ShowsTheFilesSwitchAndWritesItOnlyWhereFoundOrSet) {
  const SwitchCase& row = GetParam();
  // An empty entry must add no line end either, or the file would start out with a blank line that
  // the case does not mean.
  const std::string entry = *row.entry == '\0' ? "" : std::string(row.entry) + "\r\n";
  WriteBytes(settings, "[Device]\r\nAddress=127.0.0.1\r\nPort=80\r\n" + entry);
  SettingsForm form(plugin);
  // Starting from the values the form shows means that the switch is the only thing that can
  // differ at Save.
  FormValues typed = form.values();
  EXPECT_EQ(typed.inputVariables, row.shown);
  typed.inputVariables = row.typed;
  const SaveOutcome outcome = form.Save(typed);
  ASSERT_TRUE(outcome.saved) << outcome.message;
  // Nobody else touched the file, so Save must not report that it read it again.
  EXPECT_FALSE(outcome.reloaded) << outcome.message;
  const std::string text = FileBytes(settings);
  if (*row.saved == '\0') {
    EXPECT_EQ(text.find("InputVariables"), std::string::npos) << text;
  } else {
    // Searching for the Port line together with the entry checks the position too: the switch
    // follows Port directly, whether it was replaced or added.
    EXPECT_NE(text.find("Port=80\r\n" + std::string(row.saved) + "\r\n"), std::string::npos)
        << text;
  }
  // After Save the form must show the saved switch without being opened again.
  EXPECT_EQ(form.values().inputVariables, row.typed);
}

INSTANTIATE_TEST_SUITE_P(
    Switch, FormSwitchTest,
    ::testing::Values(SwitchCase{"AbsentLeftOff", "", false, false, ""},
                      SwitchCase{"AbsentTicked", "", false, true, "InputVariables=1"},
                      SwitchCase{"OffKept", "InputVariables=0", false, false, "InputVariables=0"},
                      SwitchCase{"OffTicked", "InputVariables=0", false, true, "InputVariables=1"},
                      SwitchCase{"OnKept", "InputVariables=1", true, true, "InputVariables=1"},
                      SwitchCase{"OnUnticked", "InputVariables=1", true, false, "InputVariables=0"},
                      // The plugin reads 7 as 1 and writes its 1 back.
                      SwitchCase{"OutOfRangeShownAsRead", "InputVariables=7", true, true,
                                 "InputVariables=1"}),
    [](const ::testing::TestParamInfo<SwitchCase>& row) { return std::string(row.param.name); });

// One refused field stops the whole save: the address and period are good here, yet the file stays
// the same byte for byte.
TEST_F(SettingsFormTest, RefusedValuesWriteNothing) {
  const std::string file = "[Device]\r\nAddress=127.0.0.1\r\nPort=80\r\n";
  WriteBytes(settings, file);
  SettingsForm form(plugin);
  const SaveOutcome outcome = form.Save({"127.0.0.1", "0", "10000"});
  EXPECT_FALSE(outcome.saved);
  EXPECT_FALSE(outcome.problems.port.empty());
  EXPECT_EQ(FileBytes(settings), file);
}

TEST_F(SettingsFormTest, AnotherProgramsChangeSinceOpeningIsKeptAndShown) {
  WriteBytes(settings, "[Device]\r\nAddress=127.0.0.1\r\nPort=80\r\n");
  SettingsForm form(plugin);
  // Written after the form has read the file and before it saves, which is the moment the test is
  // about.
  WriteBytes(settings, "[Device]\r\nAddress=127.0.0.1\r\nPort=9000\r\n");
  const SaveOutcome outcome = form.Save({"127.0.0.1", "8080", "10000"});
  // Both flags are true here although the typed port 8080 was dropped in favour of the file's
  // 9000. A caller must look at reloaded as well, since saved alone does not say that the typed
  // values are in the file.
  EXPECT_TRUE(outcome.saved);
  EXPECT_TRUE(outcome.reloaded);
  EXPECT_NE(outcome.message.find("another program changed the file"), std::string::npos)
      << outcome.message;
  EXPECT_EQ(form.values().port, "9000");
  EXPECT_NE(FileBytes(settings).find("Port=9000\r\n"), std::string::npos);
}

TEST_F(SettingsFormTest, AFolderThatCannotBeWrittenIsSaidSoAndNothingIsWrittenElsewhere) {
  // A plugin path in a folder that does not exist: no file can go there.
  const std::string missing = dir.Path("gone") + "/Gate.dll";
  // Opening the form on a missing folder must work; the failure shows only at Save.
  SettingsForm form(missing);
  const SaveOutcome outcome = form.Save({"127.0.0.1", "8080", "10000"});
  EXPECT_FALSE(outcome.saved);
  EXPECT_NE(outcome.message.find("Nothing was saved: Windows does not let you write into " +
                                 dir.Path("gone")),
            std::string::npos)
      << outcome.message;
  // FileBytes gives this marker for a file it cannot read. The existing parent folder is checked
  // because a save that fell back to another place could have landed there.
  EXPECT_EQ(FileBytes(dir.Path("Gate.cfg")), "<unreadable>");
}

}  // namespace
}  // namespace pinwatch::settings_window
