// What one kind of decode thread adds to the decode loop that every decode thread runs: its
// decoder, where its decoded items go, and the few rules in which the kinds differ.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/decoder/decode_task.h"

class DecodeOutput {
 public:
  // `completed_type` is the notification pushed at the end of the input.
  DecodeOutput(AVCodecContext* decoding, std::string_view completed_type)
      : decoding_(decoding), completed_type_(completed_type) {}
  virtual ~DecodeOutput() = default;
  DecodeOutput(const DecodeOutput&) = delete;
  DecodeOutput& operator=(const DecodeOutput&) = delete;

  // The decoder packets go to (a video fall-back changes it).
  AVCodecContext* decoding() const { return decoding_; }
  // The thread can decode no more (its decoder is gone): the loop ends.
  bool ended() const { return ended_; }
  std::string_view completed_type() const { return completed_type_; }

  // Called with each packet before it is decoded; `before_target` is the target (ms) of the
  // absolute seek the packet is decoded for, -1 when there is none.
  virtual void BeforeDecode(const AVPacket& /*packet*/, int64_t /*before_target*/) {}

  // The decoder was flushed (a seek): whatever the output expected of earlier packets is void.
  virtual void Flushed() {}

  // Whether the task holds an item (a frame, a subtitle) to place against a seek target.
  virtual bool HasItem(DecodeTask& task) = 0;
  // The item's time in ms; false when it has none (it then counts as having reached any target).
  virtual bool ItemTime(DecodeTask& task, int64_t* ms) = 0;
  // Drops the item before a seek target; the task is deleted when it holds no more.
  virtual void DropItem(std::unique_ptr<DecodeTask>& task) = 0;
  // Stores the task's item in the pool (or leaves it to wait for room) and moves on; deletes the
  // task once it is used up. False when it did nothing (the item waits for room).
  virtual bool Output(std::unique_ptr<DecodeTask>& task) = 0;
  // Empties this kind's pool.
  virtual void ClearPool() = 0;
  // Whether this thread reports a seek done (an absolute one, or one the input's end cut short).
  virtual bool ReportsSeek(bool relative) const = 0;
  // Whether this is the video decoder, whose answer to a seek says that the seek's frame came.
  virtual bool IsVideo() const { return false; }
  // Whether this kind takes relative seeks; the others take every target as absolute.
  virtual bool TakesRelativeSeeks() const { return false; }
  // A relative seek of `target` ms from play position `position`: whether the item at `t` ends
  // it (with the kind's trace line for each item looked at).
  virtual bool RelativeSeekReached(int64_t /*target*/, int64_t /*t*/, int64_t /*position*/) {
    return true;
  }
  // A relative seek has ended at the item at `t`: what came before it in the pool is stale.
  virtual void RelativeSeekDone(int64_t /*target*/, int64_t /*t*/) {}

 protected:
  AVCodecContext* decoding_;
  bool ended_ = false;

 private:
  const std::string_view completed_type_;
};
