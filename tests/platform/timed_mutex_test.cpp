// The timed mutex excludes other threads, who wait for it with a time-out.
#include "platform/timed_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace platform {
namespace {

TEST(TimedMutexTest, OtherThreadsTimeOutUntilItIsReleased) {
  TimedMutex mutex;
  ASSERT_EQ(mutex.Wait(0), WAIT_OBJECT_0);
  std::thread([&] {
    EXPECT_EQ(mutex.Wait(0), WAIT_TIMEOUT);
    EXPECT_EQ(mutex.Wait(50), WAIT_TIMEOUT);
  }).join();

  std::atomic<bool> waiting{false};
  uint32_t result = WAIT_FAILED;
  std::thread waiter([&] {
    waiting = true;
    result = mutex.Wait(120000);
    if (result == WAIT_OBJECT_0) mutex.Release();
  });
  while (!waiting) std::this_thread::yield();
  mutex.Release();
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(mutex.Wait(INFINITE), WAIT_OBJECT_0);
  mutex.Release();
}

// Every kind of wait excludes the others; a counter that only holders touch stays exact.
TEST(TimedMutexTest, WaitsOfEveryKindKeepACounterExact) {
  TimedMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (uint32_t timeout : {uint32_t{120000}, uint32_t{120000}, INFINITE, uint32_t{0}}) {
    threads.emplace_back([&mutex, &counter, timeout] {
      for (int i = 0; i < 20000;) {
        if (mutex.Wait(timeout) != WAIT_OBJECT_0) continue;  // a try that found it held
        ++counter;
        ++i;
        mutex.Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
}  // namespace platform
