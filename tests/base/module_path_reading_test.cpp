// Reading the module path out of the Windows query, checked on every build: a path
// cut at the buffer's end, or holding '?' for a character that the code page could
// not show, is not whole and must be reported, since the settings file beside the
// module cannot then be found.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/module_paths.h"

namespace pinwatch {
namespace {

struct QueryCase {
  const char* name;
  std::string written;  // what the query wrote, terminator included where it wrote one
  std::size_t returned;
  std::size_t capacity;
  std::string path;
  bool whole;
};

void PrintTo(const QueryCase& row, std::ostream* out) { *out << row.name; }

class ModulePathQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ModulePathQueryTest, KeepsThePathAndTellsWhetherItIsWhole) {
  const QueryCase& c = GetParam();
  std::string buffer = c.written;
  buffer.resize(c.capacity, 'X');  // whatever lies behind the query's output
  const ModulePathReading reading = ModulePathFromQuery(buffer.data(), c.returned, c.capacity);
  EXPECT_EQ(reading.path, c.path);
  EXPECT_EQ(reading.whole, c.whole);
}

// A query that fitted its path: the path, its terminator, and its length returned.
QueryCase Fitted(const char* name, const std::string& path, bool whole) {
  return QueryCase{name, path + '\0', path.size(), 260 + 1, path, whole};
}

INSTANTIATE_TEST_SUITE_P(
    WindowsQuery, ModulePathQueryTest,
    ::testing::Values(
        Fitted("PlainPath", "C:\\Plugins\\Pinwatch.dll", true),
        Fitted("UnshownCharacter", "C:\\Pl?gins\\Pinwatch.dll", false),
        Fitted("LongPathPrefix", "\\\\?\\C:\\Plugins\\Pinwatch.dll", true),
        Fitted("UnshownCharacterBehindLongPathPrefix", "\\\\?\\C:\\??\\Pinwatch.dll", false),
        // Some systems cut a long path with a terminator in the last place ...
        QueryCase{"CutWithTerminator", std::string("C:\\Plugins\\Pinw\0", 16), 16, 16,
                  "C:\\Plugins\\Pinw", false},
        // ... others fill the whole buffer and leave the terminator out.
        QueryCase{"CutWithoutTerminator", "C:\\Plugins\\Pinwa", 16, 16, "C:\\Plugins\\Pinw", false},
        QueryCase{"QueryFailed", std::string(1, '\0'), 0, 260 + 1, "", false}),
    [](const ::testing::TestParamInfo<QueryCase>& row) { return std::string(row.param.name); });

TEST(ModulePathQuery, APathOfTheFullLimitIsWholeAndOneLongerIsCut) {
  const std::string folder = "C:\\" + std::string(260 - 3 - 13, 'd') + "\\";
  const std::string exact = folder + "Pinwatch.dll";  // 260 characters
  ASSERT_EQ(exact.size(), 260u);
  char buffer[260 + 1];

  exact.copy(buffer, exact.size());
  buffer[exact.size()] = '\0';
  ModulePathReading reading = ModulePathFromQuery(buffer, exact.size(), sizeof buffer);
  EXPECT_EQ(reading.path, exact);
  EXPECT_TRUE(reading.whole);

  // One character more does not fit: the query fills the buffer without a terminator.
  const std::string longer = folder + "Pinwatch1.dll";
  longer.copy(buffer, sizeof buffer);
  reading = ModulePathFromQuery(buffer, sizeof buffer, sizeof buffer);
  EXPECT_EQ(reading.path, longer.substr(0, 260));
  EXPECT_FALSE(reading.whole);
}

}  // namespace
}  // namespace pinwatch
