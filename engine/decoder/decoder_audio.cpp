// Decoder, audio decode thread: opens the decoder, decodes packets, drops blocks before a seek
// target and fills interleaved 16-bit stereo blocks of the audio pool.
#include <memory>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "core/trace_log.h"
#include "engine/decoder/decode_task.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/decoder_command_decode_packet.h"
#include "engine/decoder/frame_time.h"
#include "engine/notify_text.h"

namespace {

constexpr int kConversionFrames = 262144;  // 1 MiB of 16-bit stereo

}  // namespace

struct Decoder::AudioDecodeState {
  ~AudioDecodeState() { av_channel_layout_uninit(&in_layout); }

  std::unique_ptr<DecodeTask> task;
  bool seek_pending = false;
  bool relative = false;
  int64_t seek_target = 0;
  uint32_t seek_serial = 0;
  bool paused = false;
  bool quit = false;
  AVStream* stream = nullptr;
  std::unique_ptr<uint8_t[]> conversion;
  int sleep_ms = 0;
  int32_t idle_passes = 0;
  int64_t last_pts_ms = 0;
  // What the resampler was made for; a frame of another format, layout or rate remakes it.
  int in_format = AV_SAMPLE_FMT_NONE;
  int in_rate = 0;
  AVChannelLayout in_layout{};
};

void Decoder::DoAudioDecodeThread() {
  AudioDecodeState state;
  const AVCodec* codec = nullptr;
  if (running_.load() && audio_codec_context_) {
    codec = avcodec_find_decoder(audio_codec_context_->codec_id);
  }
  int r = 0;
  int32_t error = 0;
  if (codec != nullptr) {
    r = avcodec_open2(audio_codec_context_.get(), codec, nullptr);
    if (r == 0) {
      av_log(nullptr, AV_LOG_INFO, "open audio decoder: codec_id = %d\n",
             static_cast<int>(audio_codec_context_->codec_id));
    }
  }
  if (codec == nullptr || r != 0) {
    error = 4;
    av_log(nullptr, AV_LOG_VERBOSE, "init audio decoder failed: codec_id = %d ret-%d running_-%d\n",
           audio_codec_context_ ? static_cast<int>(audio_codec_context_->codec_id) : 0, r,
           running_.load() ? 1 : 0);
  }
  demux_commands_.Push(new DecoderCommand(DECODERCMD_AUDIOOPENED, "", 0, error));
  if (error != 0) return;

  state.stream = format_context_->streams[audio_stream_index_];
  state.conversion.reset(new (std::nothrow) uint8_t[size_t{kConversionFrames} * 4]);
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread start",
             static_cast<void*>(this));
  AVCodecContext* decoder = audio_codec_context_.get();
  while (running_.load() && !state.quit && state.conversion) {
    state.sleep_ms = 5;
    const bool hold_packets = state.task != nullptr || (state.paused && !state.seek_pending);
    const DecoderCommandSet excluded =
        hold_packets ? DecoderCommandSet{DECODERCMD_DECODEPACKET, DECODERCMD_ENDOFSTREAM}
                     : DecoderCommandSet{};
    if (DecoderCommand* command = audio_commands_.Pop(excluded)) {
      switch (command->cmd) {
        case DECODERCMD_SEEK:
          state.task.reset();
          state.seek_target = static_cast<int64_t>(command->value);
          state.seek_pending = true;
          state.relative = (command->arg & kSeekRelative) != 0;
          state.seek_serial = command->serial;
          break;
        case DECODERCMD_DECODEPACKET:
          state.task = std::make_unique<DecodeTask>(
              decoder, static_cast<DecoderCommand_DecodePacket*>(command)->TakePacket(),
              state.seek_pending ? VIDEOBUFFER_FLAG_SEEK : 0);
          break;
        case DECODERCMD_ENDOFSTREAM:
          // The input ended before the target: end the seek as this thread would have.
          if (state.seek_pending) {
            if (state.relative || video_stream_index_ == -1) SendSeekCompleted(state.seek_serial);
            state.seek_pending = false;
            state.relative = false;
          }
          PushNotify(notify::TypeOnly(notify::kAudioDecodeCompleted).c_str());
          break;
        case DECODERCMD_FLUSH:
          if (audio_stream_index_ != -1) avcodec_flush_buffers(decoder);
          if ((command->arg & kSeekRelative) == 0) {
            // As in the video decode thread: no block of the old position may follow the seek.
            state.task.reset();
            audio_buffers_->Clear();
          }
          break;
        case DECODERCMD_QUIT:
          state.quit = true;
          break;
        case DECODERCMD_PAUSE:
          state.paused = true;
          break;
        case DECODERCMD_RESUME:
          state.paused = false;
          break;
        default:
          break;
      }
      delete command;
      state.sleep_ms = 0;
    }
    if (state.seek_pending && state.task) DropAudioUntilTarget(state);
    if (!state.seek_pending && state.task) OutputAudioFrame(state);

    SleepAfterDecodePass(state.seek_pending, state.sleep_ms, &state.idle_passes);
  }
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread out loop running-%d exit-%d",
             static_cast<void*>(this), running_.load() ? 1 : 0, state.quit ? 1 : 0);
  state.task.reset();
  state.conversion.reset();
  swr_context_.reset();
  audio_codec_context_.reset();
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoAudioDecodeThread end",
             static_cast<void*>(this));
}

void Decoder::DropAudioUntilTarget(AudioDecodeState& state) {
  while (running_.load()) {
    AVFrame* frame = state.task->GetFrame();
    if (frame == nullptr) break;
    state.sleep_ms = 0;
    const bool stamped = frame->best_effort_timestamp != AV_NOPTS_VALUE;
    const int64_t t =
        stamped ? static_cast<int32_t>(FrameTimeMs(frame, audio_time_base_, &state.last_pts_ms))
                : state.last_pts_ms;
    if (state.relative) {
      const int64_t p = GetPlayPosition();
      TraceWrite(TRACE_LEVEL_INFO, false, "auido seek relative seek pos: %lld, dif = %lld",
                 static_cast<long long>(state.seek_target), static_cast<long long>(t - p));
      const bool forward = state.seek_target >= 0 && t > p && t - p >= state.seek_target;
      const bool backward = state.seek_target < 0 && t < p && t < p + state.seek_target;
      if (forward || backward || !stamped) {
        state.seek_pending = false;
        state.relative = false;
        SendSeekCompleted(state.seek_serial);
        // Blocks decoded before the seek are stale now; the demux thread left them for us.
        audio_buffers_->Clear();
        break;
      }
    } else if (state.seek_target < 0 || t >= state.seek_target || !stamped) {
      state.seek_pending = false;
      if (video_stream_index_ == -1) SendSeekCompleted(state.seek_serial);
      break;
    }
    state.task->ReceiveFrame();
  }
  if (state.task->GetFrame() == nullptr) state.task.reset();
}

bool Decoder::EnsureResampler(AudioDecodeState& state, const AVFrame* frame) {
  AVChannelLayout layout{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0) {
    const int channels = frame->ch_layout.nb_channels > 0
                             ? frame->ch_layout.nb_channels
                             : audio_codec_context_->ch_layout.nb_channels;
    av_channel_layout_default(&layout, channels);
  } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
    return false;
  }
  if (swr_context_ && frame->format == state.in_format && frame->sample_rate == state.in_rate &&
      av_channel_layout_compare(&layout, &state.in_layout) == 0) {
    av_channel_layout_uninit(&layout);
    return true;
  }
  swr_context_.reset();
  av_channel_layout_uninit(&state.in_layout);
  state.in_layout = layout;
  state.in_format = frame->format;
  state.in_rate = frame->sample_rate;

  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* context = nullptr;
  int ret = swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                &state.in_layout, static_cast<AVSampleFormat>(frame->format),
                                frame->sample_rate, 0, nullptr);
  if (ret >= 0) ret = swr_init(context);
  if (ret < 0) {
    TraceWrite(TRACE_LEVEL_ERROR, true, "%s, swr_init error: %d - %s",
               "Decoder::DoAudioDecodeThread", ret, AvErrorText(ret).c_str());
    swr_free(&context);
    return false;
  }
  swr_context_.reset(context);
  return true;
}

void Decoder::OutputAudioFrame(AudioDecodeState& state) {
  AVFrame* frame = state.task->GetFrame();
  if (frame == nullptr) {
    state.task.reset();
    return;
  }
  AudioBuffer* buffer = audio_buffers_->GetWritable();
  if (buffer == nullptr) return;  // the frame waits for a free buffer
  const int64_t pts = FrameTimeMs(frame, audio_time_base_, &state.last_pts_ms);
  bool filled = false;
  // A rate of 0 could not be played or resampled: such blocks are dropped.
  if (frame->sample_rate > 0 && EnsureResampler(state, frame)) {
    uint8_t* out = state.conversion.get();
    const int n = swr_convert(swr_context_.get(), &out, kConversionFrames,
                              const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n < 0) {
      TraceWrite(TRACE_LEVEL_ERROR, true, "%s, swr_convert error: %d - %s",
                 "Decoder::DoAudioDecodeThread", n, AvErrorText(n).c_str());
    } else if (n > 0) {
      buffer->Fill(out, static_cast<uint32_t>(n) * 4, pts,
                   static_cast<uint32_t>(frame->sample_rate));
      filled = buffer->GetSize() > 0;
    }
    if (frame->pkt_duration <= 0) {
      state.last_pts_ms = pts + int64_t{frame->nb_samples} * 1000 / frame->sample_rate;
    }
  }
  if (filled) {
    audio_buffers_->PushReady(buffer);
  } else {
    audio_buffers_->PushFree(buffer);  // a block must not claim samples that were not written
  }
  state.task->ReceiveFrame();
}
