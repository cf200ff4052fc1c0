// The settings file of a check: what the copy of the plugin reads, read back by the
// plugin's own settings code.
#include <gtest/gtest.h>

#include <string>

#include "settings/settings.h"
#include "settings/temp_dir.h"
#include "settings_window/module_check.h"

namespace pinwatch::settings_window {
namespace {

TEST(CheckSettingsTextTest, TheCopyReadsTheWindowsValuesAndSwitch) {
  TempDir dir;
  const std::string path = dir.Path("Gate.cfg");
  for (const bool inputVariables : {false, true}) {
    SCOPED_TRACE(inputVariables ? "switch on" : "switch off");
    WriteBytes(path, CheckSettingsText({"Gate.dll", "127.0.0.1", 8080, 2000, inputVariables}));
    Settings read;
    ASSERT_TRUE(read.Load(path));
    EXPECT_EQ(read.device.Address, "127.0.0.1");
    EXPECT_EQ(read.device.Port, 8080);
    EXPECT_EQ(read.device.PollPeriodMs, 2000);
    EXPECT_EQ(read.device.InputVariables, inputVariables ? 1 : 0);
  }
}

}  // namespace
}  // namespace pinwatch::settings_window
