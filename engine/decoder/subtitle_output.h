// The subtitle decode thread's output: stores each decoded subtitle, rectangles and all, in a
// buffer of the subtitle pool, or drops it when none is free.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/buffers/buffer_pool.h"
#include "engine/buffers/subtitle_bufer.h"
#include "engine/decoder/decode_output.h"

class SubtitleOutput final : public DecodeOutput {
 public:
  // `has_video` says whether the input has a video decoder that answers seeks (not a still
  // picture), which then reports every seek.
  SubtitleOutput(AVCodecContext* decoding, BufferPool<SubtitleBufer>& pool, bool has_video);

  bool HasItem(DecodeTask& task) override { return task.GetSubtitleFrame().got_subtitle >= 1; }

  // FFmpeg gives a subtitle's pts in microseconds whatever the stream's time base (the codec
  // context knows it as pkt_timebase), so the target is compared in ms as the stored pts is.
  bool ItemTime(DecodeTask& task, int64_t* ms) override {
    const int64_t pts = task.GetSubtitleFrame().subtitle.pts;
    if (pts == AV_NOPTS_VALUE) return false;
    *ms = pts / 1000;
    return true;
  }

  // One packet holds one subtitle at most: dropping it uses the task up.
  void DropItem(std::unique_ptr<DecodeTask>& task) override { task->GetSubtitleFrame().Free(); }

  bool Output(std::unique_ptr<DecodeTask>& task) override;

  void ClearPool() override { pool_.Clear(); }

  // With video the video decoder reports every seek.
  bool ReportsSeek(bool /*relative*/) const override { return !has_video_; }

 private:
  BufferPool<SubtitleBufer>& pool_;
  const bool has_video_;
};
