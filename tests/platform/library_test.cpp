// Libraries by soname: loaded through the dynamic linker's search, symbols found, paths refused.
#include "platform/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(LibraryTest, LoadsBySonameAndFindsSymbols) {
  std::string error;
  void* libc = LoadSystemLibrary("libc.so.6", &error);
  ASSERT_NE(libc, nullptr) << error;
  using GetPid = pid_t (*)();
  auto get_pid = reinterpret_cast<GetPid>(GetLibraryProc(libc, "getpid"));
  ASSERT_NE(get_pid, nullptr);
  EXPECT_EQ(get_pid(), getpid());
  EXPECT_EQ(GetLibraryProc(libc, "no_such_symbol_anywhere"), nullptr);
  EXPECT_EQ(GetLibraryProc(nullptr, "getpid"), nullptr);
}

TEST(LibraryTest, MissingLibrariesAndPathsGiveNullWithAText) {
  for (const char* name :
       {"liborvel-no-such-library.so.1", "/usr/lib/x86_64-linux-gnu/libc.so.6", "./libc.so.6"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_EQ(LoadSystemLibrary(name, &error), nullptr);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(LoadSystemLibrary(nullptr), nullptr);
}

}  // namespace
}  // namespace platform
