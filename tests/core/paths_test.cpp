// Tests of the process's folders and of nested folder creation.
#include "core/paths.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/temp_dir.h"
#include "core/text_utils.h"

namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& wide) { return WideToMultiByte(CP_UTF8, wide); }

TEST(ProcessFoldersTest, ExeAndModuleDirAreTheExecutablesFolder) {
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string folder = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(Narrow(GetExeDir()), folder);
  // This suite links the core statically, so the module holding it is the executable.
  EXPECT_EQ(Narrow(GetModuleDir()), folder);
}

class AppDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveVariable("XDG_DATA_HOME", &saved_xdg_);
    SaveVariable("HOME", &saved_home_);
  }
  void TearDown() override {
    RestoreVariable("XDG_DATA_HOME", saved_xdg_);
    RestoreVariable("HOME", saved_home_);
  }

 private:
  static void SaveVariable(const char* name, std::optional<std::string>* saved) {
    const char* value = getenv(name);
    if (value != nullptr) *saved = value;
  }
  static void RestoreVariable(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved_xdg_;
  std::optional<std::string> saved_home_;
};

TEST_F(AppDataTest, XdgDataHomeWhenAbsoluteElseHomeLocalShare) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_DATA_HOME", "/data/here/", 1);
  EXPECT_EQ(GetAppDataPath(), u"/data/here");  // no trailing separator
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(GetAppDataPath(), u"/home/someone/.local/share");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(GetAppDataPath(), u"/home/someone/.local/share");
}

TEST(CreateDirectoriesTest, CreatesEachMissingFolderPrivately) {
  TempFolder temp;
  std::string target = temp.Path("x/y/z");
  ASSERT_TRUE(CreateDirectories(Utf16(target)));
  for (const char* sub : {"x", "x/y", "x/y/z"}) {
    SCOPED_TRACE(sub);
    struct stat st {};
    ASSERT_EQ(stat(temp.Path(sub).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);  // logs and recordings live there
  }
  EXPECT_TRUE(CreateDirectories(Utf16(target)));                // existing: nothing to do
  EXPECT_TRUE(CreateDirectories(Utf16(temp.Path("a//b/c/"))));  // doubled and trailing separators
  EXPECT_TRUE(fs::is_directory(temp.Path("a/b/c")));
}

TEST(CreateDirectoriesTest, FailsWhereAFolderCannotBe) {
  TempFolder temp;
  WriteFile(temp.Path("file"), "x");
  EXPECT_FALSE(CreateDirectories(Utf16(temp.Path("file"))));  // a file is no folder
  EXPECT_FALSE(CreateDirectories(Utf16(temp.Path("file/sub/deeper"))));
  EXPECT_FALSE(CreateDirectories(u""));
  std::u16string with_nul = Utf16(temp.Path("n"));
  with_nul += u'\0';
  with_nul += u"/after";
  EXPECT_TRUE(CreateDirectories(with_nul));  // the path ends at its NUL
  EXPECT_TRUE(fs::is_directory(temp.Path("n")));
  EXPECT_FALSE(fs::exists(temp.Path("n/after")));
}

TEST(CreateDirectoriesTest, NeverCreatesTheFirstComponentOfARelativePath) {
  TempFolder temp;
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(temp.path().c_str()), 0);
  bool nested = CreateDirectories(u"a/b");
  bool single = CreateDirectories(u"single");
  bool a_exists = fs::exists("a");
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_FALSE(nested);
  EXPECT_FALSE(a_exists);
  EXPECT_TRUE(single);
  EXPECT_TRUE(fs::is_directory(temp.Path("single")));
}

// Several processes start at once and make the same log folder: each must see success.
TEST(CreateDirectoriesTest, ConcurrentCreatorsAllSucceed) {
  TempFolder temp;
  for (int round = 0; round < 20; ++round) {
    std::u16string target = Utf16(temp.Path("r" + std::to_string(round) + "/logs/playersdk"));
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        if (CreateDirectories(target)) succeeded.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), 8) << "round " << round;
  }
}

}  // namespace
