// Replacing the settings file on POSIX systems: links planted at the temporary name
// are never followed, a settings file that is a link has its target replaced, and
// the old file's mode survives, and a disk that fills up leaves the old file whole.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "load_on_screen.h"
#include "settings/file_system.h"
#include "settings/settings.h"
#include "settings/text_file.h"
#include "support/scoped_swap.h"
#include "temp_dir.h"

namespace pinwatch {
namespace {

namespace fs = std::filesystem;

const std::string kVictimText = "someone else's file\n";

class PosixReplaceTest : public ::testing::Test {
 protected:
  // The mode bits of the file itself (not of a link's target).
  static unsigned ModeOf(const std::string& file) {
    struct stat status {};
    EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
  }

  TempDir dir;
  const std::string path = dir.Path("Pinwatch.cfg");
  const std::string victim = dir.Path("victim.txt");
};

TEST_F(PosixReplaceTest, LinkAtTheOldTemporaryNameIsNeitherFollowedNorRemoved) {
  WriteBytes(path, "old");
  WriteBytes(victim, kVictimText);
  fs::create_symlink(victim, path + ".tmp");

  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(victim), kVictimText);
  EXPECT_FALSE(fs::is_symlink(path)) << "the settings file must not become the planted link";
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_TRUE(fs::is_symlink(path + ".tmp")) << "not the save's to remove";
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
}

// Someone plants a link at the very name the save is about to create: the creation
// must fail rather than write through the link, and the save goes on under another
// name.
std::string plantedVictim;
std::string plantedAt;

TEST_F(PosixReplaceTest, LinkPlantedAtTheChosenNameIsNotWrittenThrough) {
  WriteBytes(path, "old");
  WriteBytes(victim, kVictimText);
  plantedVictim = victim;
  plantedAt.clear();
  FileSystemCalls calls = SystemFileCalls();
  calls.create = [](const std::string& name, const std::string& model) {
    if (plantedAt.empty()) {
      plantedAt = name;
      fs::create_symlink(plantedVictim, name);
    }
    return SystemFileCalls().create(name, model);
  };
  const test::ScopedSwap swapped(ActiveFileSystemCalls(), calls);
  EXPECT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(victim), kVictimText);
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_TRUE(fs::is_symlink(plantedAt));
}

TEST_F(PosixReplaceTest, DanglingLinkAtTheOldTemporaryNameCreatesNothingThrough) {
  const std::string aimedAt = dir.Path("created-through-the-link");
  fs::create_symlink(aimedAt, path + ".tmp");

  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(aimedAt)));
  EXPECT_EQ(FileBytes(path), "new");
}

class ModeTest : public PosixReplaceTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // The mask in force while the file is replaced; put back afterwards.
  void SetUp() override { oldMask_ = umask(022); }
  void TearDown() override { umask(oldMask_); }

 private:
  mode_t oldMask_ = 0;
};

TEST_P(ModeTest, ReplacedFileKeepsTheOldMode) {
  WriteBytes(path, "old");
  ASSERT_EQ(chmod(path.c_str(), GetParam()), 0);
  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(path), "new");
  EXPECT_EQ(ModeOf(path), GetParam()) << std::oct << ModeOf(path);
}

// 0660 and 0606 lie outside the mask of 022: only an explicit mode keeps them.
INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::Values(0600u, 0640u, 0644u, 0660u, 0606u),
                         [](const ::testing::TestParamInfo<unsigned>& row) {
                           std::ostringstream name;
                           name << "Mode0" << std::oct << row.param;
                           return name.str();
                         });

TEST_F(ModeTest, NewFileGetsTheDefaultMode) {
  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(ModeOf(path), 0644u);
}

// A settings file kept elsewhere through a link: the file at the end of the links is
// replaced, the links stay as they are.
struct LinkCase {
  const char* name;
  // Makes `path` a link (or a chain of links) and returns the file it ends at.
  std::function<std::string(const TempDir& dir, const std::string& path)> plant;
  bool targetExists;
};

void PrintTo(const LinkCase& row, std::ostream* out) { *out << row.name; }

class LinkedFileTest : public PosixReplaceTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkedFileTest, TargetIsReplacedAndTheLinkStays) {
  fs::create_directory(dir.Path("real"));
  const std::string target = GetParam().plant(dir, path);
  const fs::path linkText = fs::read_symlink(path);
  if (GetParam().targetExists) {
    WriteBytes(target, "old");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  }
  // The user's own file of the old temporary name in the target's folder.
  WriteBytes(target + ".tmp", "the user's, beside the target");

  ASSERT_TRUE(WriteTextFileAtomically(path, "new"));
  EXPECT_EQ(FileBytes(target + ".tmp"), "the user's, beside the target");
  ASSERT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(fs::read_symlink(path), linkText);
  EXPECT_EQ(FileBytes(target), "new");
  EXPECT_FALSE(fs::is_symlink(target));
  if (GetParam().targetExists) {
    EXPECT_EQ(ModeOf(target), 0600u);
  }
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
  EXPECT_EQ(TemporaryFilesBeside(target), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkedFileTest,
    ::testing::Values(LinkCase{"RelativeLink",
                               [](const TempDir& dir, const std::string& path) {
                                 fs::create_symlink("real/settings.ini", path);
                                 return dir.Path("real/settings.ini");
                               },
                               true},
                      LinkCase{"AbsoluteLink",
                               [](const TempDir& dir, const std::string& path) {
                                 fs::create_symlink(dir.Path("real/settings.ini"), path);
                                 return dir.Path("real/settings.ini");
                               },
                               true},
                      LinkCase{"ChainOfLinks",
                               [](const TempDir& dir, const std::string& path) {
                                 // The second link lies in real/, so its relative text starts
                                 // there.
                                 fs::create_symlink("real/middle.cfg", path);
                                 fs::create_symlink("settings.ini", dir.Path("real/middle.cfg"));
                                 return dir.Path("real/settings.ini");
                               },
                               true},
                      LinkCase{"DanglingLinkGetsItsFile",
                               [](const TempDir& dir, const std::string& path) {
                                 fs::create_symlink("real/settings.ini", path);
                                 return dir.Path("real/settings.ini");
                               },
                               false}),
    [](const ::testing::TestParamInfo<LinkCase>& row) { return std::string(row.param.name); });

TEST_F(PosixReplaceTest, LoopOfLinksFailsAndChangesNothing) {
  fs::create_symlink("other.cfg", path);
  fs::create_symlink("Pinwatch.cfg", dir.Path("other.cfg"));
  EXPECT_FALSE(WriteTextFileAtomically(path, "new"));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_TRUE(fs::is_symlink(dir.Path("other.cfg")));
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
}

// A settings file that the plugin's account may not read is left as it is: saving
// over it would lose what it holds. Root reads everything, so a test run as root
// saves under another account.
TEST_F(PosixReplaceTest, FileThatMayNotBeReadIsNotReplaced) {
  const std::string content = "[Device]\nAddress=pe08.example\nPort=8080\n";
  WriteBytes(path, content);
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  const uid_t self = geteuid();
  constexpr uid_t kOtherAccount = 65534;
  if (self == 0) {
    const std::string directory = fs::path(path).parent_path().string();
    ASSERT_EQ(chown(directory.c_str(), kOtherAccount, kOtherAccount), 0);
    ASSERT_EQ(chown(path.c_str(), kOtherAccount, kOtherAccount), 0);
    if (seteuid(kOtherAccount) != 0) {
      GTEST_SKIP() << "cannot take another account";
    }
  }
  Settings settings;
  const bool saved = settings.Save(path);
  if (self == 0) {
    ASSERT_EQ(seteuid(0), 0);
  }
  EXPECT_FALSE(saved);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(FileBytes(path), content);
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
}

// A file of another owner that the plugin's account may read but not write, in a
// folder that account may write: the rename would replace it all the same, so what
// counts is whether the account may write the file, not the owner's write bit.
TEST_F(PosixReplaceTest, FileThatMayNotBeWrittenIsNotReplaced) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a file of another owner needs root to make; run as root to check this";
  }
  const std::string content = "[Device]\nAddress=127.0.0.1\nPort=8080\n";
  WriteBytes(path, content);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);  // root's, with the owner's write bit
  constexpr uid_t kOtherAccount = 65534;
  const std::string directory = fs::path(path).parent_path().string();
  ASSERT_EQ(chown(directory.c_str(), kOtherAccount, kOtherAccount), 0);
  if (seteuid(kOtherAccount) != 0) {
    GTEST_SKIP() << "cannot take another account";
  }
  Settings settings;
  const bool loaded = test::LoadOnScreen(settings, path, ScreenSize{1024, 768});
  const bool saved = settings.Save(path);
  ASSERT_EQ(seteuid(0), 0);
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(saved);
  EXPECT_EQ(FileBytes(path), content);
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u) << "the file was replaced by one of the plugin's account";
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
}

// A disk that fills up during the write shows as a short write and then a failed
// one; a file size limit makes the kernel do the same here.
class FileSizeLimitTest : public PosixReplaceTest {
 protected:
  void SetUp() override {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &oldAction_), 0);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit_), 0);
    limited_ = true;
  }
  void TearDown() override {
    if (limited_) {
      setrlimit(RLIMIT_FSIZE, &oldLimit_);
      sigaction(SIGXFSZ, &oldAction_, nullptr);
    }
  }
  // Files may grow to `bytes` from now on.
  void LimitFilesTo(rlim_t bytes) {
    struct rlimit limit = oldLimit_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

 private:
  struct sigaction oldAction_ {};
  struct rlimit oldLimit_ {};
  bool limited_ = false;
};

TEST_F(FileSizeLimitTest, WriteCutShortKeepsTheOldFileWhole) {
  const std::string old(1000, 'o');
  WriteBytes(path, old);
  LimitFilesTo(4096);
  const bool saved = WriteTextFileAtomically(path, std::string(3 * 4096, 'n'));
  EXPECT_FALSE(saved);
  EXPECT_EQ(FileBytes(path), old);
  EXPECT_EQ(TemporaryFilesBeside(path), std::vector<std::string>{});
}

}  // namespace
}  // namespace pinwatch
