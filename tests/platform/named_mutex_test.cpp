// The named mutex across threads and real processes: re-entry, time-outs, a holder that dies, a
// /dev/shm without room for it.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/file.h"
#include "platform/result.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_support.h"

namespace platform {
namespace {

// Takes the mutex, says so by creating the file args[1], then waits to be killed.
ORVEL_CHILD_ROLE(HoldNamedMutex) {
  NamedMutex mutex;
  if (mutex.Create(args.at(0)) != ERROR_SUCCESS) return 10;
  if (mutex.Wait(INFINITE) != WAIT_OBJECT_0) return 11;
  File ready;
  if (ready.Open(args.at(1), File::kWriteTruncate) != ERROR_SUCCESS) return 12;
  for (;;) pause();
}

// Waits for the mutex once and exits with the wait's result (0, 0x80 or 2 for a time-out).
ORVEL_CHILD_ROLE(WaitNamedMutexOnce) {
  NamedMutex mutex;
  if (mutex.Create(args.at(0)) != ERROR_SUCCESS) return 10;
  const uint32_t result = mutex.Wait(30000);
  if (result == WAIT_TIMEOUT) return 2;
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) mutex.Release();
  return static_cast<int>(result);
}

class NamedMutexTest : public ::testing::Test {
 protected:
  void TearDown() override { shm_unlink(NamedMutex::ObjectName(name_).c_str()); }
  const std::string name_ = "Global\\" + orvel_test::UniqueName("orvel_test_mutex");
};

TEST_F(NamedMutexTest, ObjectNameReplacesBackslashes) {
  EXPECT_EQ(NamedMutex::ObjectName("Global\\ORVEL_TRACE_EVENT_0A1B"),
            "/Global_ORVEL_TRACE_EVENT_0A1B");
}

TEST_F(NamedMutexTest, OwnerReentersOthersTimeOutUntilReleased) {
  NamedMutex mutex;
  ASSERT_EQ(mutex.Create(name_), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm" + NamedMutex::ObjectName(name_)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  NamedMutex same;  // a second handle of the same name is the same mutex
  ASSERT_EQ(same.Create(name_), ERROR_SUCCESS);

  ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);
  ASSERT_EQ(mutex.Wait(1000), WAIT_OBJECT_0);  // re-entrant, as a Win32 mutex
  uint32_t other_result = 0;
  bool other_released = true;
  std::thread other([&] {
    other_result = same.Wait(50);
    if (!orvel_test::kThreadSanitizer) other_released = same.Release();
  });
  other.join();
  EXPECT_EQ(other_result, WAIT_TIMEOUT);
  if (!orvel_test::kThreadSanitizer) {
    EXPECT_FALSE(other_released);  // not the owner
  }

  EXPECT_TRUE(mutex.Release());
  std::thread still_held([&] { other_result = same.Wait(0); });
  still_held.join();
  EXPECT_EQ(other_result, WAIT_TIMEOUT);  // taken twice, released once
  EXPECT_TRUE(mutex.Release());
  if (!orvel_test::kThreadSanitizer) {
    EXPECT_FALSE(mutex.Release());
  }

  std::thread free_now([&] {
    other_result = same.Wait(1000);
    if (other_result == WAIT_OBJECT_0) same.Release();
  });
  free_now.join();
  EXPECT_EQ(other_result, WAIT_OBJECT_0);

  mutex.Close();
  EXPECT_FALSE(mutex.IsOpen());
  EXPECT_EQ(mutex.Wait(0), WAIT_FAILED);
  EXPECT_FALSE(mutex.Release());
}

TEST_F(NamedMutexTest, HolderKilledGivesTheWaiterAbandonedOwnership) {
  orvel_test::TempFolder folder;
  const std::string ready = folder.Path("holding");
  orvel_test::ChildProcess holder;
  ASSERT_TRUE(holder.Start("HoldNamedMutex", {name_, ready}));
  ASSERT_TRUE(orvel_test::WaitFor([&] { return PathExists(ready); }));

  NamedMutex mutex;
  ASSERT_EQ(mutex.Create(name_), ERROR_SUCCESS);
  EXPECT_EQ(mutex.Wait(100), WAIT_TIMEOUT);

  // The waiter is already blocked when the holder dies.
  std::atomic<uint32_t> result{WAIT_FAILED};
  std::atomic<bool> waiting{false};
  std::atomic<bool> release{false};
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    waiting = true;
    result = mutex.Wait(60000);
    while (!release) orvel_test::SleepMs(1);
    released = mutex.Release();
  });
  ASSERT_TRUE(orvel_test::WaitFor([&] { return waiting.load(); }));
  orvel_test::SleepMs(20);
  holder.Kill();
  int code = 0;
  ASSERT_TRUE(holder.Wait(30000, &code));
  EXPECT_EQ(code, 128 + 9);
  ASSERT_TRUE(orvel_test::WaitFor([&] { return result.load() != WAIT_FAILED; }));
  EXPECT_EQ(result.load(), WAIT_ABANDONED);

  // The waiter owns it now: another process cannot take it until it is released.
  orvel_test::ChildProcess blocked;
  ASSERT_TRUE(blocked.Start("WaitNamedMutexOnce", {name_}));
  orvel_test::SleepMs(100);
  release = true;
  waiter.join();
  EXPECT_TRUE(released);
  ASSERT_TRUE(blocked.Wait(60000, &code));
  EXPECT_EQ(code, static_cast<int>(WAIT_OBJECT_0));  // consistent again, not abandoned twice

  EXPECT_EQ(mutex.Wait(1000), WAIT_OBJECT_0);
  EXPECT_TRUE(mutex.Release());
}

TEST_F(NamedMutexTest, ObjectOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give an object to another user";
  const std::string object = NamedMutex::ObjectName(name_);
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  NamedMutex mutex;
  EXPECT_EQ(mutex.Create(name_), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(mutex.IsOpen());
}

constexpr int kNoNamespace = 77;

// In a mount namespace of its own, /dev/shm is a tmpfs of one page that a file already fills:
// the mutex's memory cannot be backed, so Create fails (rather than the first write to it raising
// SIGBUS) and leaves no object of its name. Once the page is free again it is made.
ORVEL_CHILD_ROLE(CreateMutexOnFullShm) {
  if (!orvel_test::MountSmallShm("4k")) return kNoNamespace;
  const int filler = open("/dev/shm/filler", O_RDWR | O_CREAT | O_EXCL, 0600);
  if (filler < 0 || posix_fallocate(filler, 0, 4096) != 0) return 1;
  close(filler);
  NamedMutex mutex;
  if (mutex.Create(args.at(0)) != ERROR_DISK_FULL || mutex.IsOpen()) return 2;
  if (access(("/dev/shm" + NamedMutex::ObjectName(args.at(0))).c_str(), F_OK) == 0) return 3;
  unlink("/dev/shm/filler");
  if (mutex.Create(args.at(0)) != ERROR_SUCCESS) return 4;
  return mutex.Wait(0) == WAIT_OBJECT_0 && mutex.Release() ? 0 : 5;
}

TEST_F(NamedMutexTest, MutexThatTheSystemCannotBackFailsAtCreation) {
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("CreateMutexOnFullShm", {name_}));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  if (code == kNoNamespace) GTEST_SKIP() << "needs a mount namespace (root)";
  EXPECT_EQ(code, 0);  // 128 + SIGBUS when the write faults
}

}  // namespace
}  // namespace platform
