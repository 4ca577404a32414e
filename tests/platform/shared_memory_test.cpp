// Shared-memory blocks: zero-filled creation, opening by name, stale objects replaced, sizes.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/named_mutex.h"
#include "platform/result.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace platform {
namespace {

class SharedMemoryTest : public ::testing::Test {
 protected:
  void TearDown() override { shm_unlink(NamedMutex::ObjectName(name_).c_str()); }
  const std::string name_ = "Local\\" + orvel_test::UniqueName("orvel_test_shm");
};

TEST_F(SharedMemoryTest, CreatedBlockIsZeroPrivateAndSharedByName) {
  SharedMemory block;
  ASSERT_EQ(block.Create(name_, 100000), ERROR_SUCCESS);
  ASSERT_TRUE(block.IsOpen());
  EXPECT_EQ(block.Size(), 100000u);
  for (size_t i = 0; i < block.Size(); ++i) ASSERT_EQ(block.Data()[i], 0) << i;
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm" + NamedMutex::ObjectName(name_)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  block.Data()[99999] = 0x5A;
  SharedMemory whole;
  ASSERT_EQ(whole.Open(name_, 0), ERROR_SUCCESS);
  EXPECT_EQ(whole.Size(), 100000u);
  EXPECT_EQ(whole.Data()[99999], 0x5A);
  whole.Data()[0] = 0xA5;
  EXPECT_EQ(block.Data()[0], 0xA5);

  SharedMemory part;
  ASSERT_EQ(part.Open(name_, 16), ERROR_SUCCESS);
  EXPECT_EQ(part.Size(), 16u);
  SharedMemory too_big;
  EXPECT_EQ(too_big.Open(name_, 100001), ERROR_INVALID_PARAMETER);  // would fault past the end
  EXPECT_FALSE(too_big.IsOpen());

  // The creator's Close removes the name; views already open stay valid.
  block.Close();
  EXPECT_EQ(whole.Data()[99999], 0x5A);
  SharedMemory gone;
  EXPECT_EQ(gone.Open(name_, 0), ERROR_FILE_NOT_FOUND);
  whole.Close();
  part.Close();
}

TEST_F(SharedMemoryTest, CreatorReplacesAStaleBlock) {
  const std::string object = NamedMutex::ObjectName(name_);
  const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  ASSERT_EQ(write(fd, "stale", 5), 5);
  close(fd);

  SharedMemory block;
  ASSERT_EQ(block.Create(name_, 64), ERROR_SUCCESS);
  EXPECT_EQ(block.Data()[0], 0);
  SharedMemory opened;
  ASSERT_EQ(opened.Open(name_, 0), ERROR_SUCCESS);
  EXPECT_EQ(opened.Size(), 64u);

  // A second creator replaces the first one's block; the first one's Close then leaves the
  // newer block alone.
  SharedMemory newer;
  ASSERT_EQ(newer.Create(name_, 128), ERROR_SUCCESS);
  block.Close();
  SharedMemory still;
  ASSERT_EQ(still.Open(name_, 0), ERROR_SUCCESS);
  EXPECT_EQ(still.Size(), 128u);
}

TEST_F(SharedMemoryTest, BlockOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give an object to another user";
  const int fd = shm_open(NamedMutex::ObjectName(name_).c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  SharedMemory block;
  EXPECT_EQ(block.Open(name_, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(block.Create(name_, 0), ERROR_INVALID_PARAMETER);
}

constexpr int kNoNamespace = 77;

// In a mount namespace of its own, /dev/shm is a 1 MiB tmpfs: a 32 MiB block cannot be made,
// and no object of that name is left.
ORVEL_CHILD_ROLE(CreateOnFullShm) {
  if (!orvel_test::MountSmallShm("1m")) return kNoNamespace;
  SharedMemory block;
  const std::string name = args.at(0);
  if (block.Create(name, 32 << 20) != ERROR_DISK_FULL || block.IsOpen()) return 1;
  struct stat st {};
  if (stat(("/dev/shm" + NamedMutex::ObjectName(name)).c_str(), &st) == 0) return 2;
  return block.Create(name, 4096) == ERROR_SUCCESS ? 0 : 3;
}

TEST_F(SharedMemoryTest, BlockThatTheSystemCannotBackFailsAtCreation) {
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("CreateOnFullShm", {name_}));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  if (code == kNoNamespace) GTEST_SKIP() << "needs a mount namespace (root)";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace platform
