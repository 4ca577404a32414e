// The in-process event: kept until taken, taken once, set from another thread.
#include "platform/event.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/result.h"

namespace platform {
namespace {

TEST(EventTest, ASetIsKeptUntilOneWaitTakesIt) {
  Event event;
  EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);
  event.Set();
  event.Set();  // a set event stays set once
  EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(event.Wait(10), WAIT_TIMEOUT);
}

TEST(EventTest, ASetFromAnotherThreadWakesTheWaiter) {
  Event ready;
  Event go;
  uint32_t result = WAIT_FAILED;
  std::thread waiter([&] {
    ready.Set();
    result = go.Wait(INFINITE);
  });
  ASSERT_EQ(ready.Wait(30000), WAIT_OBJECT_0);
  go.Set();
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

}  // namespace
}  // namespace platform
