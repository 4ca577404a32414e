// Command queue tests: order, ownership of queued pointers, many producers and one consumer.
#include "core/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A command that owns a text, like the facade's commands; counts its destructions.
struct TextCommand {
  TextCommand(int producer, int sequence, std::atomic<int>* destroyed)
      : producer(producer),
        sequence(sequence),
        text(new std::string(64, 'x')),
        destroyed(destroyed) {}
  ~TextCommand() {
    delete text;
    if (destroyed != nullptr) destroyed->fetch_add(1);
  }
  int producer;
  int sequence;
  std::string* text;
  std::atomic<int>* destroyed;
};

TEST(CommandQueueTest, PopsInPushOrderThenNull) {
  CommandQueue<int> queue;
  EXPECT_EQ(queue.Pop(), nullptr);
  int* a = new int(1);
  int* b = new int(2);
  int* c = new int(3);
  queue.Push(a);
  queue.Push(b);
  queue.Push(c);
  for (int* expected : {a, b, c}) {
    int* item = queue.Pop();
    EXPECT_EQ(item, expected);
    delete item;
  }
  EXPECT_EQ(queue.Pop(), nullptr);
}

TEST(CommandQueueTest, DeletesWhatIsLeftWhenDestroyed) {
  std::atomic<int> destroyed{0};
  {
    CommandQueue<TextCommand> queue;
    queue.Push(new TextCommand(0, 0, &destroyed));
    queue.Push(new TextCommand(0, 1, &destroyed));
    queue.Push(new TextCommand(0, 2, &destroyed));
    delete queue.Pop();  // the caller owns what it pops
    EXPECT_EQ(destroyed.load(), 1);
  }
  EXPECT_EQ(destroyed.load(), 3);  // texts included: the leak checker would see them otherwise
}

// Producers push while one consumer polls; each producer's commands arrive once and in order.
TEST(CommandQueueTest, ManyProducersOneConsumer) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 20000;
  std::atomic<int> destroyed{0};
  std::vector<int> next(kProducers, 0);
  int received = 0;
  {
    CommandQueue<TextCommand> queue;
    std::atomic<bool> order_ok{true};
    std::thread consumer([&] {
      while (received < kProducers * kPerProducer) {
        TextCommand* command = queue.Pop();
        if (command == nullptr) {
          std::this_thread::yield();
          continue;
        }
        if (command->sequence != next[command->producer]) order_ok = false;
        next[command->producer] = command->sequence + 1;
        ++received;
        delete command;
      }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&queue, &destroyed, p] {
        for (int i = 0; i < kPerProducer; ++i) queue.Push(new TextCommand(p, i, &destroyed));
      });
    }
    for (std::thread& producer : producers) producer.join();
    consumer.join();
    EXPECT_TRUE(order_ok.load());
    EXPECT_EQ(queue.Pop(), nullptr);
    // Left unexecuted for the destructor, as when an owner stops its consumer early.
    for (int i = 0; i < 5; ++i) queue.Push(new TextCommand(0, i, &destroyed));
  }
  EXPECT_EQ(received, kProducers * kPerProducer);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer);
  EXPECT_EQ(destroyed.load(), kProducers * kPerProducer + 5);
}

}  // namespace
