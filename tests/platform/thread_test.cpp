// Threads: ids published by Start, timed joins, exit codes, detaching a running thread, names.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "platform/result.h"
#include "support/child_process.h"

namespace platform {
namespace {

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<uint32_t> seen_id{0};
  char name[32] = {};
};

uint32_t WaitAtGate(void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  gate->seen_id = CurrentThreadId();
  pthread_getname_np(pthread_self(), gate->name, sizeof(gate->name));
  while (!gate->open) orvel_test::SleepMs(1);
  return 42;
}

TEST(ThreadTest, StartPublishesTheNewThreadsIdAndName) {
  Gate gate;
  Thread thread;
  ASSERT_TRUE(thread.Start(WaitAtGate, &gate, "video-decode-long-name"));
  const uint32_t id = thread.Id();  // read before the thread had any chance to be waited for
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, CurrentThreadId());
  EXPECT_TRUE(orvel_test::WaitFor([&] { return gate.seen_id.load() != 0; }));
  EXPECT_EQ(gate.seen_id.load(), id);
  gate.open = true;
  EXPECT_EQ(thread.Join(INFINITE), WAIT_OBJECT_0);
  EXPECT_STREQ(gate.name, "video-decode-lo");  // cut to the 15 bytes the kernel keeps
}

TEST(ThreadTest, TimedJoinTimesOutWhileRunningThenSucceeds) {
  Gate gate;
  Thread thread;
  ASSERT_TRUE(thread.Start(WaitAtGate, &gate, "gate"));
  EXPECT_EQ(thread.Join(0), WAIT_TIMEOUT);
  EXPECT_EQ(thread.Join(50), WAIT_TIMEOUT);
  uint32_t code = 0;
  EXPECT_FALSE(thread.GetExitCode(&code));

  gate.open = true;
  EXPECT_EQ(thread.Join(60000), WAIT_OBJECT_0);
  EXPECT_EQ(thread.Join(0), WAIT_OBJECT_0);  // every later call too
  ASSERT_TRUE(thread.GetExitCode(&code));
  EXPECT_EQ(code, 42u);
}

TEST(ThreadTest, ClosingARunningThreadLeavesItToEnd) {
  auto* gate = new Gate;  // outlives the Thread object; freed once the thread is seen done
  static std::atomic<bool> finished;
  finished = false;
  {
    Thread thread;
    ASSERT_TRUE(thread.Start(
        [](void* arg) -> uint32_t {
          WaitAtGate(arg);
          finished = true;
          return 0;
        },
        gate, "left-alone"));
    thread.Close();
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_EQ(thread.Join(0), WAIT_FAILED);
  }
  gate->open = true;
  EXPECT_TRUE(orvel_test::WaitFor([] { return finished.load(); }));
  delete gate;
}

TEST(ThreadTest, StartRefusesASecondThreadAndNullProcedure) {
  Gate gate;
  gate.open = true;
  Thread thread;
  EXPECT_FALSE(thread.Start(nullptr, nullptr, "none"));
  ASSERT_TRUE(thread.Start(WaitAtGate, &gate, "first"));
  EXPECT_FALSE(thread.Start(WaitAtGate, &gate, "second"));
  EXPECT_EQ(thread.Join(INFINITE), WAIT_OBJECT_0);
  thread.Close();
  ASSERT_TRUE(thread.Start(WaitAtGate, &gate, "again"));  // reusable after Close
  EXPECT_EQ(thread.Join(INFINITE), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace platform
