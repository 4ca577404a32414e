// The named event as a lock between two real processes guarding one shared-memory block, its
// auto-reset and set-once behaviour, and a /dev/shm without room for it.
#include "platform/named_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "platform/shared_memory.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace platform {
namespace {

// The block both sides write: a header, then a payload that one writer fills in pieces, so a
// second writer inside at the same time would leave mixed bytes.
struct TurnBlock {
  std::atomic<uint32_t> inside;
  uint32_t turn;        // whose turn: 0 the test, 1 the child
  uint32_t turns_done;  // by both sides together
  uint8_t fill;         // the byte the whole payload holds
  uint8_t payload[64 * 1024];
};

constexpr int kTurnsEach = 100;

// One side's part: wait on the event, check the block is whole, write it when it is our turn,
// set the event. Returns an error text, empty on success.
std::string TakeTurns(NamedEvent* event, TurnBlock* block, uint32_t me) {
  int done = 0;
  while (done < kTurnsEach) {
    if (event->Wait(30000) != WAIT_OBJECT_0) return "wait failed";
    if (block->inside.exchange(1) != 0) return "two sides inside at once";
    // All bytes equal the fill byte exactly when the block equals itself shifted by one.
    if (block->payload[0] != block->fill ||
        std::memcmp(block->payload, block->payload + 1, sizeof(block->payload) - 1) != 0) {
      return "torn block";
    }
    if (block->turn == me) {
      const uint8_t fill = static_cast<uint8_t>(block->fill + 1);
      // In pieces with yields, so the other side gets every chance to run meanwhile.
      for (size_t at = 0; at < sizeof(block->payload); at += 4096) {
        std::memset(block->payload + at, fill, 4096);
        sched_yield();
      }
      block->fill = fill;
      block->turn = 1 - me;
      ++block->turns_done;
      ++done;
    }
    const bool other_side_next = block->turn != me;
    block->inside.store(0);
    if (!event->Set()) return "set failed";
    if (other_side_next) usleep(200);  // let the other side in rather than spin on the event
  }
  return {};
}

ORVEL_CHILD_ROLE(EventTurns) {
  NamedEvent event;
  SharedMemory memory;
  if (event.Open(args.at(0)) != ERROR_SUCCESS) return 10;
  if (memory.Open(args.at(1), 0) != ERROR_SUCCESS || memory.Size() < sizeof(TurnBlock)) return 11;
  const std::string error = TakeTurns(&event, reinterpret_cast<TurnBlock*>(memory.Data()), 1);
  if (!error.empty()) {
    fprintf(stderr, "child: %s\n", error.c_str());
    return 12;
  }
  return 0;
}

TEST(NamedEventTest, TwoProcessesTakeTurnsOnOneBlockWithoutATornWrite) {
  const std::string event_name = "Local\\" + orvel_test::UniqueName("orvel_test_event");
  const std::string memory_name = "Local\\" + orvel_test::UniqueName("orvel_test_block");
  NamedEvent event;
  ASSERT_EQ(event.Create(event_name, true), ERROR_SUCCESS);
  SharedMemory memory;
  ASSERT_EQ(memory.Create(memory_name, sizeof(TurnBlock)), ERROR_SUCCESS);
  auto* block = reinterpret_cast<TurnBlock*>(memory.Data());

  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("EventTurns", {event_name, memory_name}));
  const std::string error = TakeTurns(&event, block, 0);
  EXPECT_EQ(error, "");
  if (!error.empty()) child.Kill();  // it would wait for turns that never come
  int code = -1;
  ASSERT_TRUE(child.Wait(120000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(block->turns_done, 2u * kTurnsEach);
  EXPECT_EQ(event.Wait(0), WAIT_OBJECT_0);  // left signalled by the last Set
}

TEST(NamedEventTest, AutoResetAndSetOnlyOnce) {
  const std::string name = orvel_test::UniqueName("orvel_test_event");
  NamedEvent missing;
  EXPECT_EQ(missing.Open(name), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.Wait(0), WAIT_FAILED);
  EXPECT_FALSE(missing.Set());

  NamedEvent event;
  ASSERT_EQ(event.Create(name, false), ERROR_SUCCESS);
  EXPECT_EQ(event.Wait(30), WAIT_TIMEOUT);
  EXPECT_TRUE(event.Set());
  EXPECT_TRUE(event.Set());  // still signalled once
  NamedEvent other;
  ASSERT_EQ(other.Create(name, false), ERROR_SUCCESS);  // opens it, state kept
  EXPECT_EQ(other.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);  // reset by the one wait

  // Sets racing from many threads still leave it signalled once.
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> setters;
    for (int t = 0; t < 4; ++t) {
      setters.emplace_back([&] {
        ++ready;
        while (ready < 4) {
        }
        event.Set();
      });
    }
    for (auto& t : setters) t.join();
    ASSERT_EQ(event.Wait(0), WAIT_OBJECT_0) << "round " << round;
    ASSERT_EQ(other.Wait(0), WAIT_TIMEOUT) << "round " << round;
  }

  // A waiter blocked in Wait wakes on Set.
  std::atomic<uint32_t> woke{WAIT_FAILED};
  std::thread waiter([&] { woke = other.Wait(60000); });
  orvel_test::SleepMs(20);
  EXPECT_TRUE(event.Set());
  waiter.join();
  EXPECT_EQ(woke.load(), WAIT_OBJECT_0);

  other.Close();
  event.Close();  // the creator removes the name
  NamedEvent after;
  EXPECT_EQ(after.Open(name), ERROR_FILE_NOT_FOUND);
}

constexpr int kNoNamespace = 77;

// In a mount namespace of its own, /dev/shm is a tmpfs of two pages, args[1] bytes of which a
// file already fills: an event that does not fit (its semaphore, or the guard of its Set) fails
// at creation, rather than raising SIGBUS at the first write to it, and leaves neither name. Once
// the room is free again it is made and works.
ORVEL_CHILD_ROLE(CreateEventOnFullShm) {
  if (!orvel_test::MountSmallShm("8k")) return kNoNamespace;
  const std::string name = args.at(0);
  const int filler = open("/dev/shm/filler", O_RDWR | O_CREAT | O_EXCL, 0600);
  if (filler < 0 || posix_fallocate(filler, 0, std::stoi(args.at(1))) != 0) return 1;
  close(filler);
  NamedEvent event;
  if (event.Create(name, true) != ERROR_DISK_FULL || event.IsOpen()) return 2;
  if (access(("/dev/shm/sem." + name).c_str(), F_OK) == 0) return 3;
  if (access(("/dev/shm/" + name + "_set").c_str(), F_OK) == 0) return 4;
  unlink("/dev/shm/filler");
  if (event.Create(name, true) != ERROR_SUCCESS) return 5;
  return event.Wait(0) == WAIT_OBJECT_0 && event.Set() ? 0 : 6;
}

TEST(NamedEventTest, EventThatTheSystemCannotBackFailsAtCreation) {
  const struct {
    const char* filled;
    const char* what;
  } cases[] = {
      {"4096", "the semaphore fits, the guard of its Set does not"},
      {"8192", "nothing fits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    orvel_test::ChildProcess child;
    ASSERT_TRUE(child.Start("CreateEventOnFullShm",
                            {orvel_test::UniqueName("orvel_test_event"), c.filled}));
    int code = -1;
    ASSERT_TRUE(child.Wait(60000, &code));
    if (code == kNoNamespace) GTEST_SKIP() << "needs a mount namespace (root)";
    EXPECT_EQ(code, 0);  // 128 + SIGBUS when a write faults
  }
}

}  // namespace
}  // namespace platform
