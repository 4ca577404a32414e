// The audio decode thread's output: fills interleaved 16-bit stereo blocks of the audio pool
// through a resampler made for each frame's format, layout and rate.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "engine/buffers/audio_buffer.h"
#include "engine/buffers/buffer_pool.h"
#include "engine/decoder/frame_output.h"
#include "gpu/ffmpeg_ptr.h"

class AudioOutput final : public FrameOutput {
 public:
  // Room in a block for this many stereo frames: the resampler's output at most.
  static constexpr int kConversionFrames = 262144;  // 1 MiB of 16-bit stereo

  // `conversion` holds kConversionFrames stereo frames; `has_video` says whether the input has a
  // video decoder that answers seeks (not a still picture), which then reports the absolute ones.
  AudioOutput(AVCodecContext* decoding, AVRational time_base, uint8_t* conversion,
              BufferPool<AudioBuffer>& pool, bool has_video);
  ~AudioOutput() override;

  bool Output(std::unique_ptr<DecodeTask>& task) override;

  void ClearPool() override { pool_.Clear(); }

  // With video the video decoder reports absolute seeks; relative ones the audio reports too.
  bool ReportsSeek(bool relative) const override { return relative || !has_video_; }

  bool TakesRelativeSeeks() const override { return true; }

  bool RelativeSeekReached(int64_t target, int64_t t, int64_t position) override;

  void RelativeSeekDone(int64_t /*target*/, int64_t /*t*/) override {
    // Blocks decoded before the seek are stale now; the demux thread left them for us.
    pool_.Clear();
  }

 private:
  bool EnsureResampler(const AVFrame* frame);

  uint8_t* const conversion_;  // kConversionFrames stereo frames, the thread's
  BufferPool<AudioBuffer>& pool_;
  const bool has_video_;
  SwrContextPtr resampler_;
  // What the resampler was made for; a frame of another format, layout or rate remakes it.
  int in_format_ = AV_SAMPLE_FMT_NONE;
  int in_rate_ = 0;
  AVChannelLayout in_layout_{};
};
