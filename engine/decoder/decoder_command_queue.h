// The inbox of one decoder thread: commands in arrival order, taken by type.
#pragma once

#include <cstdint>
#include <vector>

#include "core/critical_section.h"
#include "engine/decoder/decoder_command.h"
#include "platform/event.h"

// Owns the commands it holds; whoever pops one owns it. One consumer, many producers.
class DecoderCommandQueue {
 public:
  DecoderCommandQueue();
  ~DecoderCommandQueue();
  DecoderCommandQueue(const DecoderCommandQueue&) = delete;
  DecoderCommandQueue& operator=(const DecoderCommandQueue&) = delete;

  // The consumer's event, set by every push of a command it would take; may be null. Set before
  // the producers start.
  void SetWaker(platform::Event* consumer) { consumer_ = consumer; }

  void Push(DecoderCommand* command);
  // The first command whose type is not in `excluded`, or null. Excluded commands keep their
  // place and order. Until the next pop, a push of an excluded type leaves the consumer's event
  // alone (it would wake to take nothing): a consumer that stops excluding a type pops again
  // before it waits.
  DecoderCommand* Pop(DecoderCommandSet excluded);
  // Queued commands of the same type take the new one's value, arg and text (and it is
  // deleted); with none queued it is appended.
  void PushOrReplace(DecoderCommand* command);
  int32_t GetPacketCount();
  // Deletes every queued command of type `cmd` (their packets are freed).
  void RemoveAll(int32_t cmd);
  size_t Size();

 private:
  CriticalSection lock_;
  std::vector<DecoderCommand*> commands_;  // guarded by lock_
  int32_t packet_count_ = 0;               // guarded by lock_
  DecoderCommandSet excluded_;             // guarded by lock_: the last pop's
  platform::Event* consumer_ = nullptr;
};
