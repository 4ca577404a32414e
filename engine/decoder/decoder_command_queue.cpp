// DecoderCommandQueue: push, pop by exclusion set, replace, remove by type.
#include "engine/decoder/decoder_command_queue.h"

#include "core/auto_lock.h"

// Passes owned commands from any thread to one consumer, oldest first, under a single lock. Each
// Pop records the types it left out, and a push wakes the consumer only for a type it would
// accept. Whoever pops a command must delete it; what remains is deleted by the queue.
DecoderCommandQueue::DecoderCommandQueue() = default;

DecoderCommandQueue::~DecoderCommandQueue() {
  AutoLock lock(&lock_);
  for (DecoderCommand* command : commands_) delete command;
  commands_.clear();
}

void DecoderCommandQueue::Push(DecoderCommand* command) {
  // Read before queueing: once the lock is released, the consumer may already have deleted the
  // command.
  const int32_t type = command->cmd;
  bool wanted = false;
  {
    AutoLock lock(&lock_);
    commands_.push_back(command);
    if (type == DECODERCMD_DECODEPACKET) ++packet_count_;
    wanted = !excluded_.Contains(type);
  }
  if (wanted && consumer_ != nullptr) consumer_->Set();
}

DecoderCommand* DecoderCommandQueue::Pop(DecoderCommandSet excluded) {
  AutoLock lock(&lock_);
  excluded_ = excluded;
  // A decode thread waiting for a free buffer must not scan hundreds of packets on every pass.
  if (excluded.Contains(DECODERCMD_DECODEPACKET) &&
      static_cast<size_t>(packet_count_) == commands_.size()) {
    // With 300 packets and nothing else, 300 equals the size and the scan is skipped; one added
    // pause makes it 301 and the scan runs.
    return nullptr;
  }
  for (auto it = commands_.begin(); it != commands_.end(); ++it) {
    // Excluded commands keep their place, so a pause can overtake the packets ahead of it.
    if (excluded.Contains((*it)->cmd)) continue;
    DecoderCommand* command = *it;
    commands_.erase(it);
    if (command->cmd == DECODERCMD_DECODEPACKET) --packet_count_;
    return command;
  }
  return nullptr;
}

// Not for packets: Assign does not carry one over, and packet_count_ is not raised here.
void DecoderCommandQueue::PushOrReplace(DecoderCommand* command) {
  bool replaced = false;
  bool wanted = false;
  {
    AutoLock lock(&lock_);
    for (DecoderCommand* queued : commands_) {
      if (queued->cmd != command->cmd) continue;
      queued->Assign(*command);
      replaced = true;
    }
    wanted = !excluded_.Contains(command->cmd);
    if (!replaced) commands_.push_back(command);
  }
  if (replaced) delete command;
  if (wanted && consumer_ != nullptr) consumer_->Set();
}

int32_t DecoderCommandQueue::GetPacketCount() {
  AutoLock lock(&lock_);
  return packet_count_;
}

void DecoderCommandQueue::RemoveAll(int32_t cmd) {
  std::vector<DecoderCommand*> removed;
  {
    AutoLock lock(&lock_);
    std::vector<DecoderCommand*> kept;
    kept.reserve(commands_.size());
    for (DecoderCommand* command : commands_) {
      (command->cmd == cmd ? removed : kept).push_back(command);
    }
    commands_.swap(kept);
    if (cmd == DECODERCMD_DECODEPACKET) packet_count_ = 0;
  }
  // Freeing packets can take a while; producers must not wait for it.
  for (DecoderCommand* command : removed) delete command;
}

size_t DecoderCommandQueue::Size() {
  AutoLock lock(&lock_);
  return commands_.size();
}
