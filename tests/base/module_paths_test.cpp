// Path operations, checked against the Windows separator rules on every build.
#include "base/module_paths.h"

#include <gtest/gtest.h>

#include <ostream>

namespace pinwatch {
namespace {

// One path and what the three functions make of it. An empty withCfg means that the file name has
// no extension to replace.
struct PathCase {
  const char* name;
  const char* path;
  const char* fileName;
  const char* baseName;
  const char* withCfg;
};

// Rows print as their names in test listings.
void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

class ModulePathsTest : public ::testing::TestWithParam<PathCase> {};

// Passes the backslash explicitly, so the Windows rules are checked whatever separator the
// platform has.
TEST_P(ModulePathsTest, DerivesNamesWithBackslashSeparator) {
  const PathCase& c = GetParam();
  EXPECT_EQ(ExtractFileName(c.path, '\\'), c.fileName);
  EXPECT_EQ(ExtractBaseName(c.path, '\\'), c.baseName);
  EXPECT_EQ(ReplaceExtension(c.path, ".cfg", '\\'), c.withCfg);
}

// A dot counts only behind the last separator: "C:\a.b\name" has no extension. Without a separator
// both names are empty, yet the extension is still replaced, so "name.dll" gives "name.cfg". A
// forward slash is an ordinary character here.
INSTANTIATE_TEST_SUITE_P(
    WindowsRules, ModulePathsTest,
    ::testing::Values(
        PathCase{"PluginInFolder", "C:\\Plugins\\Pinwatch.dll", "Pinwatch.dll", "Pinwatch",
                 "C:\\Plugins\\Pinwatch.cfg"},
        PathCase{"DotOnlyInDirectory", "C:\\a.b\\name", "name", "name", ""},
        PathCase{"SeveralDotsInName", "C:\\dir\\x.y.dll", "x.y.dll", "x.y", "C:\\dir\\x.y.cfg"},
        PathCase{"NoSeparatorAtAll", "name.dll", "", "", "name.cfg"},
        PathCase{"DirectoryDotNoExtension", "C:\\my.dir\\plugin", "plugin", "plugin", ""},
        PathCase{"NoDotAnywhere", "C:\\dir\\plugin", "plugin", "plugin", ""},
        PathCase{"TrailingSeparator", "C:\\dir\\", "", "", ""},
        PathCase{"EmptyPath", "", "", "", ""},
        PathCase{"SlashIsNoSeparatorOnWindows", "C:/dir/Pinwatch.dll", "", "",
                 "C:/dir/Pinwatch.cfg"}),
    [](const ::testing::TestParamInfo<PathCase>& row) { return std::string(row.param.name); });

TEST(ModulePathsNative, ThePlatformsSeparatorSplitsItsPaths) {
#ifdef _WIN32
  EXPECT_EQ(kPathSeparator, '\\');
#else
  EXPECT_EQ(kPathSeparator, '/');
#endif
  const std::string path = std::string("dir") + kPathSeparator + "Plugin.so";
  EXPECT_EQ(ExtractFileName(path, kPathSeparator), "Plugin.so");
  EXPECT_EQ(ExtractBaseName(path, kPathSeparator), "Plugin");
  EXPECT_EQ(ReplaceExtension(path, ".cfg", kPathSeparator),
            std::string("dir") + kPathSeparator + "Plugin.cfg");
}

TEST(ModulePathsNative, ModulePathNamesThisProgramsFile) {
  // The base layer is linked into this test program, so the module holding it is the program.
  const std::string path = modulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(ExtractFileName(path, kPathSeparator).find("base_tests"), std::string::npos) << path;
}

}  // namespace
}  // namespace pinwatch
