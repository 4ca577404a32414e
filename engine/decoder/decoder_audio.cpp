// Decoder, audio decode thread: opens the decoder, then runs the decode loop with an output that
// fills interleaved 16-bit stereo blocks of the audio pool through a resampler.
#include <memory>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "core/trace_log.h"
#include "engine/decoder/decode_output.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/frame_time.h"
#include "engine/notify_text.h"

namespace {

constexpr int kConversionFrames = 262144;  // 1 MiB of 16-bit stereo

}  // namespace

class Decoder::AudioOutput final : public FrameOutput {
 public:
  AudioOutput(Decoder& decoder, AVCodecContext* decoding, const DecodeStream& stream,
              uint8_t* conversion)
      : FrameOutput(decoder, decoding, notify::kAudioDecodeCompleted, stream.time_base),
        conversion_(conversion) {}
  ~AudioOutput() override { av_channel_layout_uninit(&in_layout_); }

  bool Output(std::unique_ptr<DecodeTask>& task) override;

  void ClearPool() override { decoder_.audio_buffers_->Clear(); }

  // With video the video decoder reports absolute seeks; relative ones the audio reports too.
  bool ReportsSeek(bool relative) const override {
    return relative || decoder_.video_stream_index_ == -1;
  }

  bool TakesRelativeSeeks() const override { return true; }

  bool RelativeSeekReached(int64_t target, int64_t t, int64_t position) override {
    TraceWrite(TRACE_LEVEL_INFO, false, "auido seek relative seek pos: %lld, dif = %lld",
               static_cast<long long>(target), static_cast<long long>(t - position));
    const bool forward = target >= 0 && t > position && t - position >= target;
    // Backwards, the first block earlier than the target ends it.
    const bool backward = target < 0 && t < position && t < position + target;
    return forward || backward;
  }

  void RelativeSeekDone(int64_t /*target*/, int64_t /*t*/) override {
    // Blocks decoded before the seek are stale now; the demux thread left them for us.
    decoder_.audio_buffers_->Clear();
  }

 private:
  bool EnsureResampler(const AVFrame* frame);

  uint8_t* const conversion_;  // kConversionFrames stereo frames, the thread's
  SwrContextPtr resampler_;
  // What the resampler was made for; a frame of another format, layout or rate remakes it.
  int in_format_ = AV_SAMPLE_FMT_NONE;
  int in_rate_ = 0;
  AVChannelLayout in_layout_{};
};

void Decoder::DoAudioDecodeThread(DecodeStream& stream) {
  AVCodecContext* context = stream.codec_context.get();
  const AVCodec* codec = nullptr;
  if (running_.load() && context != nullptr) codec = avcodec_find_decoder(context->codec_id);
  int r = 0;
  int32_t error = 0;
  if (codec != nullptr) {
    r = avcodec_open2(context, codec, nullptr);
    if (r == 0) {
      av_log(nullptr, AV_LOG_INFO, "open audio decoder: codec_id = %d\n",
             static_cast<int>(context->codec_id));
    }
  }
  if (codec == nullptr || r != 0) {
    error = notify::kPrepareAudioDecoderFailed;
    av_log(nullptr, AV_LOG_VERBOSE, "init audio decoder failed: codec_id = %d ret-%d running_-%d\n",
           context ? static_cast<int>(context->codec_id) : 0, r, running_.load() ? 1 : 0);
  }
  demux_commands_.Push(new DecoderCommand(DECODERCMD_AUDIOOPENED, "", 0, error));
  if (error != 0) return;

  std::unique_ptr<uint8_t[]> conversion(new (std::nothrow) uint8_t[size_t{kConversionFrames} * 4]);
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread start",
             static_cast<void*>(this));
  bool quit = false;
  if (conversion) {
    AudioOutput output(*this, context, stream, conversion.get());
    quit = RunDecodeLoop(audio_commands_, audio_decode_wake_, output);
  }
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread out loop running-%d exit-%d",
             static_cast<void*>(this), running_.load() ? 1 : 0, quit ? 1 : 0);
  stream.codec_context.reset();
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread end",
             static_cast<void*>(this));
}

bool Decoder::AudioOutput::EnsureResampler(const AVFrame* frame) {
  AVChannelLayout layout{};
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
  in_layout_ = layout;
  in_format_ = frame->format;
  in_rate_ = frame->sample_rate;

  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* context = nullptr;
  int ret = swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                &in_layout_, static_cast<AVSampleFormat>(frame->format),
                                frame->sample_rate, 0, nullptr);
  SwrContextPtr made(context);
  if (ret >= 0) ret = swr_init(made.get());
  if (ret < 0) {
    TraceWrite(TRACE_LEVEL_ERROR, true, "%s, swr_init error: %d - %s",
               "Decoder::DoAudioDecodeThread", ret, AvErrorText(ret).c_str());
    return false;
  }
  resampler_ = std::move(made);
  return true;
}

bool Decoder::AudioOutput::Output(std::unique_ptr<DecodeTask>& task) {
  AVFrame* frame = task->GetFrame();
  if (frame == nullptr) {
    task.reset();
    return true;
  }
  AudioBuffer* buffer = decoder_.audio_buffers_->GetWritable();
  if (buffer == nullptr) return false;  // the frame waits for a free buffer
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
      buffer->Fill(out, static_cast<uint32_t>(n) * 4, pts,
                   static_cast<uint32_t>(frame->sample_rate));
      filled = buffer->GetSize() > 0;
    }
  }
  if (filled) {
    decoder_.audio_buffers_->PushReady(buffer);
  } else {
    decoder_.audio_buffers_->PushFree(buffer);  // a block must not claim samples not written
  }
  task->ReceiveFrame();
  return true;
}
