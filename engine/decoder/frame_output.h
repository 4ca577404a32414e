// The output of a kind whose items are decoded frames (video, audio): a frame is timed by its
// best-effort timestamp in the stream's time base, one without continues from the last.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/decoder/decode_output.h"
#include "engine/decoder/frame_time.h"

class FrameOutput : public DecodeOutput {
 public:
  FrameOutput(AVCodecContext* decoding, std::string_view completed_type, AVRational time_base)
      : DecodeOutput(decoding, completed_type), time_base_(time_base) {}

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
