// What one kind of decode thread adds to the decode loop that every decode thread runs: its
// decoder, where its decoded items go, and the few rules in which the kinds differ.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/decoder/decode_task.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/frame_time.h"

// One chosen stream as its decode thread takes it over from the demux thread. Read from the input
// before reading starts: the demuxer may add streams while it reads (MPEG-TS), so a decode thread
// never looks at the input's stream array.
struct Decoder::DecodeStream {
  CodecContextPtr codec_context;  // the thread's own; freed when the thread ends
  AVRational time_base{1, 30};
  AVRational frame_rate{0, 1};
  int32_t rotation = 0;  // clockwise degrees, video only
  // The input's stream, for opening only: the demux thread reads nothing before every decode
  // thread has reported its open.
  AVStream* stream = nullptr;
};

// What a decode thread's entry receives: the decoder and its stream, owned by the thread.
struct Decoder::DecodeThreadStart {
  Decoder* decoder;
  std::unique_ptr<DecodeStream> stream;
};

// The loop's state for one thread's run.
struct Decoder::DecodeLoopState {
  std::unique_ptr<DecodeTask> task;
  bool seek_pending = false;
  bool relative = false;
  int64_t seek_target = 0;
  uint32_t seek_serial = 0;
  bool paused = false;
  bool quit = false;
};

class Decoder::DecodeOutput {
 public:
  // `completed_type` is the notification pushed at the end of the input.
  DecodeOutput(Decoder& decoder, AVCodecContext* decoding, std::string_view completed_type)
      : decoder_(decoder), decoding_(decoding), completed_type_(completed_type) {}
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
  Decoder& decoder_;
  AVCodecContext* decoding_;
  bool ended_ = false;

 private:
  const std::string_view completed_type_;
};

// The output of a kind whose items are decoded frames (video, audio): a frame is timed by its
// best-effort timestamp in the stream's time base, one without continues from the last.
class Decoder::FrameOutput : public DecodeOutput {
 public:
  FrameOutput(Decoder& decoder, AVCodecContext* decoding, std::string_view completed_type,
              AVRational time_base)
      : DecodeOutput(decoder, decoding, completed_type), time_base_(time_base) {}

  bool HasItem(DecodeTask& task) override { return task.GetFrame() != nullptr; }

  // Kept as a signed 32-bit number of milliseconds, as a seek target is compared.
  bool ItemTime(DecodeTask& task, int64_t* ms) override {
    const AVFrame* frame = task.GetFrame();
    if (frame->best_effort_timestamp == AV_NOPTS_VALUE) {
      *ms = TimeBaseToMs(next_time_, time_base_);
      return false;
    }
    *ms = static_cast<int32_t>(FrameTimeMs(frame, time_base_, &next_time_));
    return true;
  }

  void DropItem(std::unique_ptr<DecodeTask>& task) override { task->ReceiveFrame(); }

 protected:
  const AVRational time_base_;
  int64_t next_time_ = 0;  // where the last frame timed ended, in time_base_
};
