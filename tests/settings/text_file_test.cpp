// Text files beneath the settings: exact reading, and replacement that either
// succeeds whole or leaves the old file and no temporary file behind.
#include "settings/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace pinwatch {
namespace {

// Bytes that a text-mode stream would change: CRLF, a lone CR, NUL and Ctrl-Z.
const std::string kAwkwardBytes = std::string(
    "a\r\nb\rc\n\0d\x1a"
    "e",
    11);

class TextFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string path = dir.Path("Pinwatch.cfg");
};

TEST_F(TextFileTest, ReadsMissingFileAsMissing) {
  std::string content = "stale";
  EXPECT_EQ(ReadTextFile(path, content), ReadResult::kMissing);
  EXPECT_EQ(content, "");
}

TEST_F(TextFileTest, ReadsBytesExactly) {
  WriteBytes(path, kAwkwardBytes);
  std::string content;
  ASSERT_EQ(ReadTextFile(path, content), ReadResult::kRead);
  EXPECT_EQ(content, kAwkwardBytes);
}

TEST_F(TextFileTest, ReadsFileLargerThanOneBuffer) {
  std::string big(100000, 'x');
  big[99999] = 'y';
  WriteBytes(path, big);
  std::string content;
  ASSERT_EQ(ReadTextFile(path, content), ReadResult::kRead);
  EXPECT_EQ(content, big);
}

TEST_F(TextFileTest, DirectoryIsNoReadableFile) {
  std::filesystem::create_directory(path);
  std::string content;
  EXPECT_EQ(ReadTextFile(path, content), ReadResult::kFailed);
}

TEST_F(TextFileTest, WritesNewFileExactly) {
  ASSERT_TRUE(WriteTextFileAtomically(path, kAwkwardBytes));
  EXPECT_EQ(FileBytes(path), kAwkwardBytes);
  EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(path)));
}

TEST_F(TextFileTest, ReplacesExistingFile) {
  WriteBytes(path, "old old old old old");
  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(path)));
}

TEST_F(TextFileTest, LeftoverTemporaryFileIsOverwritten) {
  WriteBytes(TemporaryPathFor(path), "left by a crash, longer than the new content");
  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(path), "new");
}

bool RefuseReplace(const std::string& /*source*/, const std::string& /*target*/) { return false; }

TEST_F(TextFileTest, RefusedReplaceKeepsOldFileAndRemovesTemporary) {
  WriteBytes(path, "old");
  EXPECT_FALSE(WriteTextFileAtomically(path, "new", &RefuseReplace));
  EXPECT_EQ(FileBytes(path), "old");
  EXPECT_FALSE(std::filesystem::exists(TemporaryPathFor(path)));
}

TEST_F(TextFileTest, BlockedTemporaryKeepsOldFileAndTheBlocker) {
  WriteBytes(path, "old");
  std::filesystem::create_directory(TemporaryPathFor(path));
  EXPECT_FALSE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(path), "old");
  EXPECT_TRUE(std::filesystem::is_directory(TemporaryPathFor(path)));
}

}  // namespace
}  // namespace pinwatch
