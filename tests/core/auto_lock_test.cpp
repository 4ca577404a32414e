// Scoped lock tests: re-entry by the holder, exclusion of other threads, release on exceptions.
#include "core/auto_lock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

bool OtherThreadCanEnter(CriticalSection* section) {
  bool entered = false;
  std::thread other([&] {
    entered = section->TryEnter();
    if (entered) section->Leave();
  });
  other.join();
  return entered;
}

TEST(AutoLockTest, HolderMayEnterAgainAndOthersWaitUntilBothAreGone) {
  CriticalSection section;
  {
    AutoLock outer(&section);
    {
      AutoLock inner(&section);  // would deadlock on a plain mutex
      EXPECT_FALSE(OtherThreadCanEnter(&section));
    }
    EXPECT_FALSE(OtherThreadCanEnter(&section));
  }
  EXPECT_TRUE(OtherThreadCanEnter(&section));
}

TEST(AutoLockTest, LeavesWhenAnExceptionLeavesTheScope) {
  CriticalSection section;
  EXPECT_THROW(
      {
        AutoLock lock(&section);
        throw std::runtime_error("leave");
      },
      std::runtime_error);
  EXPECT_TRUE(OtherThreadCanEnter(&section));
}

// Increments under the lock from several threads: none is lost.
TEST(AutoLockTest, SerialisesThreads) {
  CriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        AutoLock lock(&section);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 8 * 50000);
}

}  // namespace
