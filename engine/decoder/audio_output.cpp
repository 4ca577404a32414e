// AudioOutput: the resampler and the audio pool's blocks.
#include "engine/decoder/audio_output.h"

#include <utility>

extern "C" {
#include <libswresample/swresample.h>
}

#include "core/trace_log.h"
#include "engine/notify_text.h"

// Turns decoded audio frames into 16-bit stereo blocks. Output takes a free buffer, has
// EnsureResampler match the resampler to the frame, converts into the borrowed scratch memory
// conversion_ and fills the buffer from it, which then goes to the ready or the free list. With no
// free buffer it leaves the task untouched, so the same frame can be offered again.
AudioOutput::AudioOutput(AVCodecContext* decoding, AVRational time_base, uint8_t* conversion,
                         BufferPool<AudioBuffer>& pool, bool has_video)
    : FrameOutput(decoding, notify::kAudioDecodeCompleted, time_base),
      conversion_(conversion),
      pool_(pool),
      has_video_(has_video) {}

AudioOutput::~AudioOutput() { av_channel_layout_uninit(&in_layout_); }

bool AudioOutput::RelativeSeekReached(int64_t target, int64_t t, int64_t position) {
  TraceWrite(TRACE_LEVEL_INFO, false, "auido seek relative seek pos: %lld, dif = %lld",
             static_cast<long long>(target), static_cast<long long>(t - position));
  // From position 10000 a target of 5000 is reached at the first t of 15000 or more, and a target
  // of -5000 at the first t under 5000.
  const bool forward = target >= 0 && t > position && t - position >= target;
  // Backwards, the first block earlier than the target ends it.
  const bool backward = target < 0 && t < position && t < position + target;
  return forward || backward;
}

bool AudioOutput::EnsureResampler(const AVFrame* frame) {
  AVChannelLayout layout{};
  // The resampler needs a definite layout, so a bare channel count becomes the default layout for
  // that count, with the decoder's count standing in when the frame has none.
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0) {
    const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                          : decoding_->ch_layout.nb_channels;
    av_channel_layout_default(&layout, channels);
  } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
    return false;
  }
  if (resampler_ && frame->format == in_format_ && frame->sample_rate == in_rate_ &&
      av_channel_layout_compare(&layout, &in_layout_) == 0) {
    av_channel_layout_uninit(&layout);
    return true;
  }
  resampler_.reset();
  av_channel_layout_uninit(&in_layout_);
  // Plain assignment hands over what layout owns, so layout is not uninitialised here as it is on
  // the early return.
  in_layout_ = layout;
  in_format_ = frame->format;
  in_rate_ = frame->sample_rate;

  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* context = nullptr;
  // Input and output rate are equal, so only sample format and channels change.
  int ret = swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                &in_layout_, static_cast<AVSampleFormat>(frame->format),
                                frame->sample_rate, 0, nullptr);
  SwrContextPtr made(context);
  if (ret >= 0) ret = swr_init(made.get());
  if (ret < 0) {
    TraceWrite(TRACE_LEVEL_ERROR, true, "%s, swr_init error: %d - %s",
               "Decoder::DoAudioDecodeThread", ret, AvErrorText(ret).c_str());
    // resampler_ stays null here, so the next frame tries again even with the same format.
    return false;
  }
  resampler_ = std::move(made);
  return true;
}

bool AudioOutput::Output(std::unique_ptr<DecodeTask>& task) {
  AVFrame* frame = task->GetFrame();
  if (frame == nullptr) {
    task.reset();
    return true;
  }
  AudioBuffer* buffer = pool_.GetWritable();
  if (buffer == nullptr) return false;  // the frame waits for a free buffer
  // Taken only with a buffer in hand, so a frame that waited for room goes through next_time_
  // once.
  const int64_t pts = FrameTimeMs(frame, time_base_, &next_time_);
  bool filled = false;
  // A rate of 0 could not be played or resampled: such blocks are dropped.
  if (frame->sample_rate > 0 && EnsureResampler(frame)) {
    uint8_t* out = conversion_;
    const int n = swr_convert(resampler_.get(), &out, kConversionFrames,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0) {
      TraceWrite(TRACE_LEVEL_ERROR, true, "%s, swr_convert error: %d - %s",
                 "Decoder::DoAudioDecodeThread", n, AvErrorText(n).c_str());
    } else if (n > 0) {
      // Two channels of two bytes: 1024 frames make 4096 bytes.
      buffer->Fill(out, static_cast<uint32_t>(n) * 4, pts,
                   static_cast<uint32_t>(frame->sample_rate));
      filled = buffer->GetSize() > 0;
    }
  }
  if (filled) {
    pool_.PushReady(buffer);
  } else {
    pool_.PushFree(buffer);  // a block must not claim samples not written
  }
  task->ReceiveFrame();
  return true;
}
