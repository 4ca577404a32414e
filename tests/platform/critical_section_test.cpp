// The critical section is re-entrant for its owner and excludes other threads.
#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(CriticalSectionTest, OwnerReentersOtherThreadsWait) {
  CriticalSection section;
  section.Enter();
  section.Enter();
  EXPECT_TRUE(section.TryEnter());

  std::atomic<bool> other_got_it{false};
  std::thread other([&] {
    other_got_it = section.TryEnter();
    if (other_got_it) section.Leave();
  });
  other.join();
  EXPECT_FALSE(other_got_it);

  section.Leave();
  section.Leave();
  section.Leave();
  std::thread after([&] {
    other_got_it = section.TryEnter();
    if (other_got_it) section.Leave();
  });
  after.join();
  EXPECT_TRUE(other_got_it);
}

TEST(CriticalSectionTest, NestedEntriesFromManyThreadsKeepACounterExact) {
  CriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        section.Enter();
        section.Enter();
        ++counter;
        section.Leave();
        section.Leave();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
}  // namespace platform
