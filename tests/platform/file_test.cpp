// Files and folders: open modes and the Win32 error numbers of each failure.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

std::string ReadAll(const std::string& path) {
  File file;
  if (file.Open(path, File::kRead) != ERROR_SUCCESS) return "<unreadable>";
  std::string all;
  char buffer[256];
  size_t n = 0;
  while (file.Read(buffer, sizeof(buffer), &n) == ERROR_SUCCESS && n > 0) all.append(buffer, n);
  return all;
}

void WriteFileText(const std::string& path, const std::string& text) {
  File file;
  ASSERT_EQ(file.Open(path, File::kWriteTruncate), ERROR_SUCCESS);
  ASSERT_EQ(file.Write(text.data(), text.size()), ERROR_SUCCESS);
}

TEST(FileTest, OpenModesKeepAppendOrEmptyTheFile) {
  orvel_test::TempFolder folder;
  const std::string path = folder.Path("log.txt");
  WriteFileText(path, "first\r\n");

  File append;
  ASSERT_EQ(append.Open(path, File::kWriteAppend), ERROR_SUCCESS);
  ASSERT_EQ(append.Seek(0), ERROR_SUCCESS);  // appending ignores the position
  ASSERT_EQ(append.Write("second\r\n", 8), ERROR_SUCCESS);
  uint64_t size = 0;
  ASSERT_EQ(append.GetSize(&size), ERROR_SUCCESS);
  EXPECT_EQ(size, 15u);
  append.Close();
  EXPECT_EQ(ReadAll(path), "first\r\nsecond\r\n");

  File read_write;
  ASSERT_EQ(read_write.Open(path, File::kReadWrite), ERROR_SUCCESS);
  ASSERT_EQ(read_write.Write("FIRST", 5), ERROR_SUCCESS);
  ASSERT_EQ(read_write.Truncate(7), ERROR_SUCCESS);
  ASSERT_EQ(read_write.Write("x", 1), ERROR_SUCCESS);  // at the new end
  ASSERT_EQ(read_write.Flush(), ERROR_SUCCESS);
  read_write.Close();
  EXPECT_EQ(ReadAll(path), "FIRST\r\nx");

  WriteFileText(path, "new");
  EXPECT_EQ(ReadAll(path), "new");

  File reader;
  ASSERT_EQ(reader.Open(path, File::kRead), ERROR_SUCCESS);
  char buffer[8];
  size_t n = 99;
  ASSERT_EQ(reader.SeekToEnd(), ERROR_SUCCESS);
  ASSERT_EQ(reader.Read(buffer, sizeof(buffer), &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 0u);  // end of file
  EXPECT_NE(reader.Write("x", 1), ERROR_SUCCESS);
}

TEST(FileTest, FailuresGiveTheWin32ErrorNumbers) {
  orvel_test::TempFolder folder;
  const std::string file = folder.Path("file");
  WriteFileText(file, "x");
  const std::string missing_folder = folder.Path("nofolder");

  struct OpenCase {
    const char* what;
    std::string path;
    File::Mode mode;
    uint32_t expected;
  };
  const OpenCase opens[] = {
      {"missing file", folder.Path("missing"), File::kRead, ERROR_FILE_NOT_FOUND},
      {"missing folder", missing_folder + "/x", File::kRead, ERROR_PATH_NOT_FOUND},
      {"create in missing folder", missing_folder + "/x", File::kWriteTruncate,
       ERROR_PATH_NOT_FOUND},
      {"file used as folder", file + "/x", File::kWriteAppend, ERROR_PATH_NOT_FOUND},
      {"folder opened as file", folder.path(), File::kRead, ERROR_ACCESS_DENIED},
      {"folder opened for writing", folder.path(), File::kWriteAppend, ERROR_ACCESS_DENIED},
      {"empty path", "", File::kRead, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : opens) {
    SCOPED_TRACE(c.what);
    File f;
    EXPECT_EQ(f.Open(c.path, c.mode), c.expected);
    EXPECT_FALSE(f.IsOpen());
  }

  const std::string made = folder.Path("made");
  EXPECT_EQ(CreateDirectory(made), ERROR_SUCCESS);
  EXPECT_TRUE(IsDirectory(made));
  EXPECT_EQ(CreateDirectory(made), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateDirectory(file), ERROR_FILE_EXISTS);  // a file is not the folder asked for
  EXPECT_EQ(CreateDirectory(missing_folder + "/a"), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(PathExists(file));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_FALSE(IsRegularFile(made));
  EXPECT_FALSE(IsRegularFile(folder.Path("missing")));
  const std::string link = folder.Path("link");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_FALSE(IsRegularFile(link));  // the link itself, not the file it points to

  EXPECT_EQ(DeleteFile(folder.Path("missing")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFile(missing_folder + "/x"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DeleteFile(made), ERROR_ACCESS_DENIED);

  const std::string other = folder.Path("other");
  WriteFileText(other, "y");
  EXPECT_EQ(MoveFile(file, other), ERROR_ALREADY_EXISTS);  // never replaces
  EXPECT_EQ(ReadAll(other), "y");
  EXPECT_EQ(MoveFile(folder.Path("missing"), folder.Path("z")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(MoveFile(file, folder.Path("moved")), ERROR_SUCCESS);
  EXPECT_FALSE(PathExists(file));
  EXPECT_EQ(ReadAll(folder.Path("moved")), "x");
  EXPECT_EQ(DeleteFile(folder.Path("moved")), ERROR_SUCCESS);
  EXPECT_FALSE(PathExists(folder.Path("moved")));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileTest, OnlyRegularFilesOpenForReadingRegularAndNewFilesNeverFollowALink) {
  orvel_test::TempFolder folder;
  const std::string file = folder.Path("file");
  WriteFileText(file, "content");
  const std::string link = folder.Path("link");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string to_zero = folder.Path("zero");
  ASSERT_EQ(symlink("/dev/zero", to_zero.c_str()), 0);
  const std::string dangling = folder.Path("dangling");
  ASSERT_EQ(symlink(folder.Path("nothing").c_str(), dangling.c_str()), 0);

  const struct {
    const char* what;
    std::string path;
    uint32_t expected;
  } reads[] = {
      {"regular file", file, ERROR_SUCCESS},
      {"link to a regular file", link, ERROR_ACCESS_DENIED},
      {"FIFO without a writer", fifo, ERROR_ACCESS_DENIED},  // at once: the open never waits
      {"link to a device", to_zero, ERROR_ACCESS_DENIED},
      {"device", "/dev/null", ERROR_ACCESS_DENIED},
      {"folder", folder.path(), ERROR_ACCESS_DENIED},
      {"missing file", folder.Path("missing"), ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : reads) {
    SCOPED_TRACE(c.what);
    File f;
    EXPECT_EQ(f.Open(c.path, File::kReadRegular), c.expected);
    EXPECT_EQ(f.IsOpen(), c.expected == ERROR_SUCCESS);
  }
  File regular;
  ASSERT_EQ(regular.Open(file, File::kReadRegular), ERROR_SUCCESS);
  char buffer[16];
  size_t n = 0;
  ASSERT_EQ(regular.Read(buffer, sizeof(buffer), &n), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, n), "content");

  for (const std::string& taken : {file, link, dangling, fifo}) {
    SCOPED_TRACE(taken);
    File f;
    EXPECT_EQ(f.Open(taken, File::kCreateNew), ERROR_FILE_EXISTS);
  }
  EXPECT_FALSE(PathExists(folder.Path("nothing")));  // the dangling link made nothing
  EXPECT_EQ(ReadAll(file), "content");
  File made;
  ASSERT_EQ(made.Open(folder.Path("new"), File::kCreateNew, 0600), ERROR_SUCCESS);
  EXPECT_EQ(made.Write("n", 1), ERROR_SUCCESS);
  made.Close();
  EXPECT_EQ(ReadAll(folder.Path("new")), "n");
}

TEST(FileTest, ReplacingContentReplacesWhatStoodThereAndLeavesNothingElse) {
  orvel_test::TempFolder folder;
  orvel_test::TempFolder elsewhere;
  const std::string victim = elsewhere.Path("victim");
  WriteFileText(victim, "precious");
  const std::string file = folder.Path("file");
  WriteFileText(file, "old content, longer than the new");
  const std::string link = folder.Path("link");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  for (const std::string& path : {file, link, fifo, folder.Path("missing")}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(ReplaceFileContent(path, "new", 3, 0600), ERROR_SUCCESS);
    EXPECT_TRUE(IsRegularFile(path));
    EXPECT_EQ(ReadAll(path), "new");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
  EXPECT_EQ(ReadAll(victim), "precious");  // the link was replaced, not written through

  // Failures leave what stood there, and no new file beside it.
  const std::string sub = folder.Path("sub");
  ASSERT_EQ(CreateDirectory(sub), ERROR_SUCCESS);
  EXPECT_EQ(ReplaceFileContent(sub, "x", 1), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsDirectory(sub));
  EXPECT_EQ(ReplaceFileContent(folder.Path("nofolder/x"), "x", 1), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ReplaceFileContent("", "x", 1), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Names(folder.path()),
            (std::vector<std::string>{"fifo", "file", "link", "missing", "sub"}));
}

TEST(FileTest, RacingFolderCreationsAllSeeTheFolder) {
  orvel_test::TempFolder folder;
  const std::string path = folder.Path("shared");
  std::atomic<int> created{0}, existed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      const uint32_t result = CreateDirectory(path, 0700);
      if (result == ERROR_SUCCESS) ++created;
      if (result == ERROR_ALREADY_EXISTS) ++existed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(existed.load(), 7);
}

// Tries the lock of file args[0] for args[1] ms, touching args[2] (when given) first: 0 taken
// (and the process ends holding it), 1 timed out, 2 failed.
ORVEL_CHILD_ROLE(TryFileLock) {
  File file;
  if (file.Open(args.at(0), File::kWriteAppend) != ERROR_SUCCESS) return 3;
  if (args.size() > 2 && !args[2].empty()) WriteFileText(args[2], "");
  const uint32_t result = file.Lock(static_cast<uint32_t>(std::stoul(args.at(1))));
  return result == WAIT_OBJECT_0 ? 0 : result == WAIT_TIMEOUT ? 1 : 2;
}

int TryLockInChild(const std::vector<std::string>& args) {
  orvel_test::ChildProcess child;
  int code = -1;
  if (!child.Start("TryFileLock", args) || !child.Wait(120000, &code)) return -1;
  return code;
}

// One holder among processes; the lock ends with Unlock, Close, or its holder's end.
TEST(FileTest, LockHasOneHolderAmongProcessesAndEndsWithIt) {
  orvel_test::TempFolder folder;
  const std::string path = folder.Path("log.txt");
  File mine;
  ASSERT_EQ(mine.Open(path, File::kWriteAppend), ERROR_SUCCESS);
  ASSERT_EQ(mine.Lock(0), WAIT_OBJECT_0);
  EXPECT_EQ(TryLockInChild({path, "0"}), 1);
  EXPECT_EQ(TryLockInChild({path, "100"}), 1);

  // A waiter takes it once it is given back.
  const std::string waiting = folder.Path("waiting");
  orvel_test::ChildProcess waiter;
  ASSERT_TRUE(waiter.Start("TryFileLock", {path, "120000", waiting}));
  ASSERT_TRUE(orvel_test::WaitFor([&] { return PathExists(waiting); }, 60000));
  mine.Unlock();
  int code = -1;
  ASSERT_TRUE(waiter.Wait(120000, &code));
  EXPECT_EQ(code, 0);  // and ended holding it: its end gave it back

  ASSERT_EQ(mine.Lock(60000), WAIT_OBJECT_0);
  mine.Close();
  EXPECT_EQ(TryLockInChild({path, "0"}), 0);
  EXPECT_EQ(mine.Lock(0), WAIT_FAILED);  // closed
}

}  // namespace
}  // namespace platform
