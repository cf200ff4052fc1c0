// The file a user meant as the settings file: the folder's names that extend the
// settings file's name, and the one of them pointed out.
#include "settings/misnamed_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "base/system.h"
#include "temp_dir.h"

namespace pinwatch {
namespace {

// Takes its own copy to sort, so that the comparison does not depend on the order in which the
// folder's files are listed.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilesNamedAfterTest, OnlyFilesThatExtendTheNameWithADot) {
  TempDir dir;
  // The near misses each break one part of the rule: "Pinwatch.cfgx" has no dot after the full
  // name, "Pinwatch.cf.txt" lacks a letter of it, and "Pinwatch.cfg." has nothing after the dot.
  for (const char* name : {"Pinwatch.cfg.txt", "Pinwatch.cfg.bak", "Pinwatch.cfgx",
                           "Pinwatch.cf.txt", "Other.cfg.txt", "Pinwatch.dll", "Pinwatch.cfg."}) {
    WriteBytes(dir.Path(name), "[Device]\r\nAddress=127.0.0.1\r\n");
  }
  std::filesystem::create_directory(dir.Path("Pinwatch.cfg.d"));  // a folder is no file
  EXPECT_EQ(Sorted(FilesNamedAfter(dir.Path("Pinwatch.cfg"))),
            (std::vector<std::string>{"Pinwatch.cfg.bak", "Pinwatch.cfg.txt"}));
}

TEST(FilesNamedAfterTest, NoneInAnEmptyOrMissingFolder) {
  TempDir dir;
  EXPECT_TRUE(FilesNamedAfter(dir.Path("Pinwatch.cfg")).empty());
  // This folder is never created, so failing to open it must give an empty list just as an empty
  // folder does.
  EXPECT_TRUE(FilesNamedAfter(dir.Path("gone") + "/Pinwatch.cfg").empty());
  EXPECT_EQ(MisnamedSettingsFile(dir.Path("Pinwatch.cfg")), "");
}

TEST(FilesNamedAfterTest, TheFolderOfAnyCharactersIsRead) {
  TempDir dir;
  const std::string folder = dir.Utf8Path("\xD0\x9F\xD0\xBB\xD0\xB0\xD0\xB3\xD0\xB8\xD0\xBD");
  std::filesystem::create_directory(std::filesystem::u8path(folder));
  // The stream is a temporary, so the file is closed at the end of this statement and exists in
  // full before the lookup.
  std::ofstream(std::filesystem::u8path(folder) / "Gate.cfg.txt").put('\n');
  // The result is the bare file name, without the folder that was passed in.
  EXPECT_EQ(MisnamedSettingsFile(folder + "/Gate.cfg"), "Gate.cfg.txt");
}

TEST(FilesNamedAfterTest, WindowsMatchesTheNameWithoutRegardToCase) {
  // The separator tells the platform at run time, so the body still compiles everywhere.
  // GTEST_SKIP returns from the test.
  if (kPathSeparator != '\\') {
    GTEST_SKIP() << "names differ by case here";
  }
  TempDir dir;
  WriteBytes(dir.Path("PINWATCH.CFG.TXT"), "");
  // The name comes back as it is spelled on the disk and not as it was asked for.
  EXPECT_EQ(MisnamedSettingsFile(dir.Path("Pinwatch.cfg")), "PINWATCH.CFG.TXT");
}

struct MeantCase {
  const char* name;
  std::vector<std::string> names;
  const char* meant;
};

void PrintTo(const MeantCase& row, std::ostream* out) { *out << row.name; }

class MostLikelyMeantTest : public ::testing::TestWithParam<MeantCase> {};

TEST_P(MostLikelyMeantTest, NotepadsTextFileFirstThenByName) {
  const MeantCase& c = GetParam();
  EXPECT_EQ(MostLikelyMeant(c.names), c.meant);
}

// A .txt name wins even over one that sorts before it: with .old, .txt and .bak the answer is
// .txt. Without one the first by name is taken, so .bak comes before .orig whatever the order of
// the list.
INSTANTIATE_TEST_SUITE_P(
    Names, MostLikelyMeantTest,
    ::testing::Values(
        MeantCase{"None", {}, ""}, MeantCase{"One", {"Pinwatch.cfg.bak"}, "Pinwatch.cfg.bak"},
        MeantCase{"TextBeforeEarlierNames",
                  {"Pinwatch.cfg.old", "Pinwatch.cfg.txt", "Pinwatch.cfg.bak"},
                  "Pinwatch.cfg.txt"},
        MeantCase{"TextInCapitals", {"Pinwatch.cfg.bak", "Pinwatch.cfg.TXT"}, "Pinwatch.cfg.TXT"},
        MeantCase{"FirstByNameWithoutText",
                  {"Pinwatch.cfg.orig", "Pinwatch.cfg.bak"},
                  "Pinwatch.cfg.bak"}),
    [](const ::testing::TestParamInfo<MeantCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pinwatch
