// DecoderCommandQueue: pop by exclusion, replacement of a waiting seek, removal by type, and
// packet ownership.
#include "engine/decoder/decoder_command_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/decoder/decoder_command_decode_packet.h"
#include "platform/event.h"
#include "platform/result.h"

namespace {

// Makes a decode command around an empty but real AVPacket, so a packet that is leaked or freed
// twice shows up under a sanitizer. The caller owns the raw pointer until it pushes it.
DecoderCommand* Packet() { return new DecoderCommand_DecodePacket(PacketPtr(av_packet_alloc())); }

// Pops with nothing excluded until the queue returns null, so the types come out in queue order. A
// popped command belongs to the caller, hence the delete.
std::vector<int32_t> Drain(DecoderCommandQueue& queue) {
  std::vector<int32_t> types;
  while (DecoderCommand* command = queue.Pop({})) {
    types.push_back(command->cmd);
    delete command;
  }
  return types;
}

TEST(DecoderCommandQueueTest, PopSkipsExcludedTypesKeepingOrder) {
  DecoderCommandQueue queue;
  queue.Push(Packet());
  queue.Push(Packet());
  queue.Push(new DecoderCommand(DECODERCMD_SEEK));
  std::unique_ptr<DecoderCommand> seek(queue.Pop({DECODERCMD_DECODEPACKET}));
  ASSERT_NE(seek, nullptr);
  EXPECT_EQ(seek->cmd, DECODERCMD_SEEK);
  EXPECT_EQ(queue.GetPacketCount(), 2);
  // Two packets are still queued, but both are excluded: null means nothing eligible, not an empty
  // queue.
  EXPECT_EQ(queue.Pop({DECODERCMD_DECODEPACKET}), nullptr);
  EXPECT_EQ(Drain(queue), (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(queue.GetPacketCount(), 0);
}

// Each case makes one pop on a fresh queue. With {4, 8} queued and {4, 5} excluded, the 4 is
// passed over, 8 comes out and one command stays.
TEST(DecoderCommandQueueTest, TableOfPops) {
  const struct {
    std::vector<int32_t> queued;
    DecoderCommandSet excluded;
    int32_t popped;  // 0: none
  } cases[] = {
      {{5, 4}, {4, 5}, 0}, {{5, 4}, {}, 5},    {{4, 8}, {4, 5}, 8},
      {{}, {}, 0},         {{10, 3}, {3}, 10}, {{3, 10}, {3}, 10},
  };
  for (const auto& c : cases) {
    DecoderCommandQueue queue;
    for (int32_t type : c.queued) {
      // A packet command has to be the derived type that carries an AVPacket; the other types need
      // only the base class.
      queue.Push(type == DECODERCMD_DECODEPACKET ? Packet() : new DecoderCommand(type));
    }
    std::unique_ptr<DecoderCommand> command(queue.Pop(c.excluded));
    EXPECT_EQ(command ? command->cmd : 0, c.popped);
    // A pop that finds nothing must leave the queue as it was: {5, 4} with both types excluded
    // still holds two.
    EXPECT_EQ(queue.Size(), c.queued.size() - (command ? 1 : 0));
  }
}

TEST(DecoderCommandQueueTest, PushOrReplaceUpdatesTheWaitingSeekInPlace) {
  DecoderCommandQueue queue;
  queue.Push(new DecoderCommand(DECODERCMD_PAUSE));
  queue.PushOrReplace(new DecoderCommand(DECODERCMD_SEEK, "", 0.2, 0));
  queue.Push(new DecoderCommand(DECODERCMD_RESUME));
  queue.PushOrReplace(new DecoderCommand(DECODERCMD_SEEK, "", 0.5, 2));
  EXPECT_EQ(queue.Size(), 3u);
  // Takes the pause off the front. The seek must come next: had the replacement been appended
  // instead, the resume would come out here.
  delete queue.Pop({});
  std::unique_ptr<DecoderCommand> seek(queue.Pop({}));
  EXPECT_EQ(seek->cmd, DECODERCMD_SEEK);
  EXPECT_DOUBLE_EQ(seek->value, 0.5);
  EXPECT_EQ(seek->arg, 2u);
}

// A consumer that holds packets back is not woken by one: it would take nothing. What its last
// pop excluded decides; before any pop every push wakes it.
TEST(DecoderCommandQueueTest, PushesWakeTheConsumerOnlyForWhatItWouldTake) {
  const DecoderCommandSet holding{DECODERCMD_DECODEPACKET, DECODERCMD_ENDOFSTREAM};
  const struct {
    const char* name;
    bool popped;
    // Exclusions of that pop; a pending seek is expressed only by excluding DECODERCMD_SEEK, as no
    // seek is in the queue.
    DecoderCommandSet last_pop;
    int32_t pushed;
    bool replace;  // PushOrReplace
    bool wakes;
  } cases[] = {
      {"before any pop", false, {}, DECODERCMD_DECODEPACKET, false, true},
      {"a packet while packets are held", true, holding, DECODERCMD_DECODEPACKET, false, false},
      {"the end while packets are held", true, holding, DECODERCMD_ENDOFSTREAM, false, false},
      {"a pause while packets are held", true, holding, DECODERCMD_PAUSE, false, true},
      {"a packet once none are held", true, {}, DECODERCMD_DECODEPACKET, false, true},
      {"a seek while one is pending", true, {DECODERCMD_SEEK}, DECODERCMD_SEEK, true, false},
      {"a seek with none pending", true, {}, DECODERCMD_SEEK, true, true},
      {"an answer, a seek pending", true, {DECODERCMD_SEEK}, DECODERCMD_SEEKCOMPLETED, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderCommandQueue queue;
    platform::Event consumer;
    queue.SetWaker(&consumer);
    if (c.popped) {
      // The queue is still empty, so this pop returns null and serves only to leave its exclusions
      // behind.
      EXPECT_EQ(queue.Pop(c.last_pop), nullptr);
    }
    DecoderCommand* command =
        c.pushed == DECODERCMD_DECODEPACKET ? Packet() : new DecoderCommand(c.pushed);
    if (c.replace) {
      queue.PushOrReplace(command);
    } else {
      queue.Push(command);
    }
    // A zero timeout polls the event without blocking; the push ran on this thread, so any signal
    // is already set.
    EXPECT_EQ(consumer.Wait(0), c.wakes ? platform::WAIT_OBJECT_0 : platform::WAIT_TIMEOUT);
  }
}

TEST(DecoderCommandQueueTest, RemoveAllPacketsFreesThem) {
  DecoderCommandQueue queue;
  queue.Push(Packet());
  queue.Push(new DecoderCommand(DECODERCMD_FLUSH));
  queue.Push(Packet());
  queue.Push(new DecoderCommand(DECODERCMD_ENDOFSTREAM));
  queue.RemoveAll(DECODERCMD_DECODEPACKET);
  EXPECT_EQ(queue.GetPacketCount(), 0);
  // The flush (6) and the end of stream (5) keep their order although packets were removed around
  // them.
  EXPECT_EQ(Drain(queue), (std::vector<int32_t>{6, 5}));
}

TEST(DecoderCommandQueueTest, TakenPacketIsNotFreedByTheCommand) {
  AVPacket* packet = av_packet_alloc();
  auto* command = new DecoderCommand_DecodePacket(PacketPtr(packet));
  // release() keeps the temporary PacketPtr from freeing the packet at the end of the statement,
  // leaving the raw pointer as its sole owner.
  EXPECT_EQ(command->TakePacket().release(), packet);
  delete command;
  av_packet_free(&packet);  // still valid: ASan reports a double free otherwise

  DecoderCommandQueue queue;  // destroyed holding packets: freed with it
  queue.Push(Packet());
  queue.Push(Packet());
}

}  // namespace
