// Text files beneath the settings: exact reading, and replacement that either
// succeeds whole or leaves the old file and no temporary file behind.
#include "settings/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "support/scoped_swap.h"
#include "temp_dir.h"

namespace pinwatch {
namespace {

// Bytes that a text-mode stream would change: CRLF, a lone CR, NUL and Ctrl-Z.
const std::string kAwkwardBytes = std::string(
    "a\r\nb\rc\n\0d\x1a"
    "e",
    11);

const char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// Each test gets its own TempDir, so no file carries over between tests. `path` must stay declared
// after `dir`: members are initialised in declaration order and `path` is computed from `dir`.
// Nothing exists at `path` until a test puts it there.
class TextFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string path = dir.Path("Pinwatch.cfg");
};

TEST_F(TextFileTest, ReadsMissingFileAsMissing) {
  // Not empty at the start, so a reader that left its output alone on a missing file would be
  // caught by the last check.
  std::string content = "stale";
  EXPECT_EQ(ReadTextFile(path, content), ReadResult::kMissing);
  EXPECT_EQ(content, "");
}

TEST_F(TextFileTest, ReadsBytesExactly) {
  WriteBytes(path, kAwkwardBytes);
  std::string content;
  ASSERT_EQ(ReadTextFile(path, content), ReadResult::kRead);
  // std::string compares by length, so all 11 bytes count, including those after the NUL.
  EXPECT_EQ(content, kAwkwardBytes);
}

TEST_F(TextFileTest, ReadsFileLargerThanOneBuffer) {
  std::string big(100000, 'x');
  // The last byte differs from all the others, so a final piece that is lost or taken from the
  // wrong offset shows in the comparison.
  big[99999] = 'y';
  WriteBytes(path, big);
  std::string content;
  ASSERT_EQ(ReadTextFile(path, content), ReadResult::kRead);
  EXPECT_EQ(content, big);
}

TEST_F(TextFileTest, ReadsUpToTheLimitAndNoMore) {
  // The limit is inclusive: a file of 100000 bytes is read, one of 100001 is kTooLarge.
  const std::size_t limit = 100000;
  std::string content = "stale";
  WriteBytes(path, std::string(limit, 'x'));
  ASSERT_EQ(ReadTextFile(path, content, limit), ReadResult::kRead);
  EXPECT_EQ(content.size(), limit);

  WriteBytes(path, std::string(limit + 1, 'x'));
  // `content` still holds the 100000 bytes of the read above, so the next check shows that a
  // refused file also empties the output.
  EXPECT_EQ(ReadTextFile(path, content, limit), ReadResult::kTooLarge);
  EXPECT_EQ(content, "");
  EXPECT_EQ(ReadTextFile(path, content), ReadResult::kRead) << "no limit without one";
  EXPECT_EQ(content.size(), limit + 1);
}

TEST_F(TextFileTest, DirectoryIsNoReadableFile) {
  std::filesystem::create_directory(path);
  std::string content;
  EXPECT_EQ(ReadTextFile(path, content), ReadResult::kNotRegular);
}

TEST_F(TextFileTest, WritesNewFileExactly) {
  ASSERT_TRUE(WriteTextFileAtomically(path, kAwkwardBytes));
  EXPECT_EQ(FileBytes(path), kAwkwardBytes);
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
}

TEST_F(TextFileTest, ReplacesExistingFile) {
  WriteBytes(path, "old old old old old");
  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
}

TEST_F(TextFileTest, UsersOwnTmpFilesBesideItAreLeftAlone) {
  // Names a user (or another program) may well have used: none is the save's own.
  const std::string userTmp = path + ".tmp";
  const std::string otherTmp = dir.Path("Pinwatch.tmp");
  WriteBytes(path, "old");
  WriteBytes(userTmp, "the user's own notes");
  WriteBytes(otherTmp, "another program's");
  std::filesystem::create_directory(dir.Path("Pinwatch.cfg.new"));

  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_EQ(FileBytes(userTmp), "the user's own notes");
  EXPECT_EQ(FileBytes(otherTmp), "another program's");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("Pinwatch.cfg.new")));
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
}

TEST(TemporaryPath, IsBesideTheTargetShortAndNewForEveryNumber) {
  const std::string target =
      std::string("C:") + kSeparator + "Plugins" + kSeparator + "Pinwatch.cfg";
  const std::string first = TemporaryPathFor(target, 1);
  const std::string second = TemporaryPathFor(target, 2);
  const std::string folder = target.substr(0, target.size() - 12);
  EXPECT_EQ(first.compare(0, folder.size(), folder), 0) << first;
  EXPECT_EQ(first.size() - folder.size(), 19u) << first;
  EXPECT_NE(first, second);
  // A long file name makes no longer a temporary name.
  EXPECT_EQ(TemporaryPathFor(folder + std::string(240, 'n') + ".cfg", 1), first);
}

// ---- the steps of a write, through the file system seam --------------------------

// The steps of the write under watch, each passed on to the system's own call unless
// it is the one that is to fail. Plain functions, as the seam takes.
std::vector<std::string> steps;
std::string failingStep;
// The step that throws, as a conversion that runs out of memory would.
std::string throwingStep;

void ThrowAt(const char* step) {
  if (throwingStep == step) {
    throw std::bad_alloc();
  }
}

// Keeps only the last path component, so the expected steps don't depend on where the temporary
// directory lies.
std::string NameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The save's own temporary files have a new name each time: shown as one name.
std::string ShownName(const std::string& path) {
  const std::string name = NameOf(path);
  return name.size() == 19 && name.compare(0, 3, "~pw") == 0 ? "<temporary>" : name;
}

FileSystemCalls WatchedCalls() {
  FileSystemCalls calls = SystemFileCalls();
  calls.resolve = [](const std::string& path) {
    steps.push_back("resolve " + NameOf(path));
    return failingStep == "resolve" ? std::string() : SystemFileCalls().resolve(path);
  };
  calls.remove = [](const std::string& path) {
    steps.push_back("remove " + ShownName(path));
    return failingStep != "remove" && SystemFileCalls().remove(path);
  };
  calls.create = [](const std::string& path, const std::string& model) {
    steps.push_back("create " + ShownName(path) + " like " + NameOf(model));
    return failingStep == "create" ? kNoFile : SystemFileCalls().create(path, model);
  };
  calls.write = [](FileHandle file, const char* data, std::size_t size) {
    ThrowAt("write");
    steps.push_back("write " + std::string(data, size));
    return failingStep != "write" && SystemFileCalls().write(file, data, size);
  };
  calls.flush = [](FileHandle file) {
    ThrowAt("flush");
    steps.push_back("flush");
    return failingStep != "flush" && SystemFileCalls().flush(file);
  };
  calls.close = [](FileHandle file) {
    steps.push_back("close");
    const bool closed = SystemFileCalls().close(file);  // never leak the handle
    ThrowAt("close");
    return failingStep != "close" && closed;
  };
  calls.replace = [](const std::string& source, const std::string& target) {
    ThrowAt("replace");
    steps.push_back("replace " + NameOf(target) + " by " + ShownName(source));
    return failingStep != "replace" && SystemFileCalls().replace(source, target);
  };
  calls.identify = [](FileHandle file, FileIdentity& identity) {
    ThrowAt("identify");
    return SystemFileCalls().identify(file, identity);
  };
  calls.flushDirectoryOf = [](const std::string& path) {
    ThrowAt("flushDirectoryOf");
    steps.push_back("flush directory of " + NameOf(path));
    return failingStep != "flushDirectoryOf" && SystemFileCalls().flushDirectoryOf(path);
  };
  return calls;
}

class WatchedWriteTest : public TextFileTest {
 protected:
  void SetUp() override {
    steps.clear();
    failingStep.clear();
    throwingStep.clear();
  }
};

TEST_F(WatchedWriteTest, FlushesTheFileBeforeTheReplaceAndTheDirectoryAfter) {
  WriteBytes(path, "old");
  const test::ScopedSwap watched(ActiveFileSystemCalls(), WatchedCalls());
  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "resolve Pinwatch.cfg", "create <temporary> like Pinwatch.cfg", "write new",
                       "flush", "close", "replace Pinwatch.cfg by <temporary>",
                       "flush directory of Pinwatch.cfg"}));
  EXPECT_EQ(FileBytes(path), "new");
}

// `step` has to match a string that WatchedCalls compares with `failingStep`; a misspelt one would
// make nothing fail.
struct StepCase {
  const char* step;
  bool saved;  // whether the new content is in place afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the step's name instead of the raw
// bytes of the struct.
void PrintTo(const StepCase& row, std::ostream* out) { *out << row.step; }

class FailingStepTest : public WatchedWriteTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(FailingStepTest, LeavesTheOldFileOrTheNewOneAndNoTemporary) {
  WriteBytes(path, "old");
  failingStep = GetParam().step;
  const test::ScopedSwap watched(ActiveFileSystemCalls(), WatchedCalls());
  EXPECT_EQ(WriteTextFileAtomically(path, "new"), GetParam().saved);
  EXPECT_EQ(FileBytes(path), GetParam().saved ? "new" : "old");
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "close"),
            failingStep == "create"
                ? 0
                : std::count(steps.begin(), steps.end(), "create <temporary> like Pinwatch.cfg"))
      << "every file created is closed again";
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingStepTest,
                         // Nothing is removed before the temporary file is made, nor
                         // after a save that succeeds.
                         ::testing::Values(StepCase{"resolve", false}, StepCase{"remove", true},
                                           StepCase{"create", false}, StepCase{"write", false},
                                           StepCase{"flush", false}, StepCase{"close", false},
                                           StepCase{"replace", false},
                                           // The replace happened: only its durability is
                                           // less certain.
                                           StepCase{"flushDirectoryOf", true}),
                         [](const ::testing::TestParamInfo<StepCase>& row) {
                           return std::string(row.param.step);
                         });

// A step that throws instead of failing: the save ends by the exception, and still
// closes its temporary file and removes it.
class ThrowingStepTest : public WatchedWriteTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ThrowingStepTest, ClosesAndRemovesItsTemporaryOnTheWayOut) {
  WriteBytes(path, "old");
  throwingStep = GetParam().step;
  const test::ScopedSwap watched(ActiveFileSystemCalls(), WatchedCalls());
  EXPECT_THROW(WriteTextFileAtomically(path, "new"), std::bad_alloc);
  EXPECT_EQ(FileBytes(path), GetParam().saved ? "new" : "old");
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "close"), 1) << "the temporary is closed once";
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "remove <temporary>"), GetParam().saved ? 0 : 1)
      << ::testing::PrintToString(steps);
}

INSTANTIATE_TEST_SUITE_P(Steps, ThrowingStepTest,
                         ::testing::Values(StepCase{"write", false}, StepCase{"flush", false},
                                           StepCase{"identify", false}, StepCase{"close", false},
                                           StepCase{"replace", false},
                                           StepCase{"flushDirectoryOf", true}),
                         [](const ::testing::TestParamInfo<StepCase>& row) {
                           return std::string(row.param.step);
                         });

// Another program takes the name the save picked, in the moment before it creates
// its file: that file is never opened or removed, and the save goes on under a new
// name.
std::string takenName;

TEST_F(WatchedWriteTest, NameTakenJustBeforeTheCreateIsLeftAloneAndAnotherIsUsed) {
  WriteBytes(path, "old");
  takenName.clear();
  FileSystemCalls calls = WatchedCalls();
  calls.create = [](const std::string& name, const std::string& model) {
    if (takenName.empty()) {
      takenName = name;
      WriteBytes(name, "another program's");
    }
    return SystemFileCalls().create(name, model);
  };
  const test::ScopedSwap swapped(ActiveFileSystemCalls(), calls);
  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(path), "new");
  ASSERT_FALSE(takenName.empty());
  EXPECT_EQ(FileBytes(takenName), "another program's");
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{NameOf(takenName)});
}

}  // namespace
}  // namespace pinwatch
