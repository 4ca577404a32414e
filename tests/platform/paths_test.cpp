// Module and executable paths, the application-data folder and the runtime folder.
#include "platform/paths.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace platform {
namespace {

using orvel_test::ScopedEnv;

// Gives an empty string when the path cannot be resolved, so a missing file shows up as a mismatch
// with a non-empty path.
std::string Real(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// Only its address matters: it lies in the test program's own image, so the lookup must lead back
// to the executable.
void FunctionInThisExecutable() {}

TEST(PathsTest, ExecutableAndModulePathsAreAbsoluteAndResolved) {
  const std::string exe = ExecutablePath();
  EXPECT_EQ(exe, Real("/proc/self/exe"));
  EXPECT_NE(exe.find("orvel_platform_tests"), std::string::npos);
  EXPECT_EQ(ModulePathFromAddress(reinterpret_cast<const void*>(&FunctionInThisExecutable)), exe);
  EXPECT_EQ(ModulePathFromAddress(nullptr), "");
}

TEST(PathsTest, LibraryOpenedByRelativeNameIsFoundAfterTheFolderChanges) {
  const std::string lib_dir = "/usr/lib/x86_64-linux-gnu";
  char saved_cwd[PATH_MAX];
  ASSERT_NE(getcwd(saved_cwd, sizeof(saved_cwd)), nullptr);
  ASSERT_EQ(chdir(lib_dir.c_str()), 0);
  // The slash makes the loader open the name relative to the working folder instead of searching
  // its library paths.
  void* library = dlopen("./libz.so.1", RTLD_NOW);
  // The working folder belongs to the whole process, so it is restored before the load is checked:
  // a failed ASSERT returns at once and would leave later tests in the library folder.
  ASSERT_EQ(chdir(saved_cwd), 0);
  ASSERT_NE(library, nullptr) << dlerror();
  const void* symbol = dlsym(library, "zlibVersion");
  ASSERT_NE(symbol, nullptr);
  const std::string path = ModulePathFromAddress(symbol);
  EXPECT_EQ(path, Real(lib_dir + "/libz.so.1"));
  EXPECT_EQ(ModulePathFromAddress(symbol), path);  // cached, same answer
  dlclose(library);
}

TEST(PathsTest, AppDataFolderFallsBackInOrder) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(AppDataFolder(), "/srv/data");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", "relative/data");  // only an absolute value counts
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(AppDataFolder(), "/home/someone/.local/share");
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    const std::string folder = AppDataFolder();
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
    // The suffix is 13 characters long: for /root/.local/share, 18 characters, the cut starts at
    // 5.
    EXPECT_EQ(folder.substr(folder.size() - 13), "/.local/share");
  }
}

TEST(PathsTest, RuntimeFolderIsPrivateToTheUser) {
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
    EXPECT_EQ(RuntimeFolder(), "/run/user/4242");
  }
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  const std::string folder = RuntimeFolder();
  EXPECT_EQ(folder, "/tmp/orvel-" + std::to_string(getuid()));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link of this name would fail the folder check even
  // if it led to a folder.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
}

}  // namespace
}  // namespace platform
