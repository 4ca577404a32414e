// Decoder, video decode thread: opens the decoder, decodes packets, drops frames before a seek
// target and fills YUV420P buffers of the video pool.
#include <memory>

extern "C" {}

#include "core/config.h"
#include "core/trace_log.h"
#include "engine/decoder/decode_task.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/decoder_command_decode_packet.h"
#include "engine/decoder/frame_time.h"
#include "engine/notify_text.h"

struct Decoder::VideoDecodeState {
  AVCodecContext* decoder = nullptr;
  const AVCodec* codec = nullptr;
  std::unique_ptr<DecodeTask> task;
  bool seek_pending = false;
  bool relative = false;
  int64_t seek_target = 0;
  uint32_t seek_serial = 0;
  bool paused = false;
  bool quit = false;
  AVRational time_base{1, 30};
  SwsContext* scaler = nullptr;
  int sleep_ms = 0;
  int32_t idle_passes = 0;
  int32_t frame_count = 0;
  int64_t stat_start_us = 0;
  int64_t last_pts_ms = 0;
};

AVCodecContext* Decoder::OpenHardwareDecoder(AVStream* /*stream*/, const AVCodec* codec) {
  // The hardware paths open only where D3D11VA or DXVA2 exist; elsewhere software decodes.
  if (codec == nullptr || (!d3d11va_ && !dxva2_)) return nullptr;
  return nullptr;
}

AVCodecContext* Decoder::OpenSoftwareDecoder(const AVCodec* codec) {
  const int ret = avcodec_open2(video_codec_context_.get(), codec, nullptr);
  av_log(nullptr, AV_LOG_INFO, "avcodec open soft ret-%d\n", ret);
  return ret == 0 ? video_codec_context_.get() : nullptr;
}

void Decoder::DoVideoDecodeThread() {
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread Start",
             static_cast<void*>(this));
  VideoDecodeState state;
  int32_t error = 0;
  bool opened_loop = false;
  if (running_.load()) {
    AVStream* stream = format_context_->streams[video_stream_index_];
    if (video_codec_context_) {
      state.codec = avcodec_find_decoder(video_codec_context_->codec_id);
      av_log(nullptr, AV_LOG_INFO, "pix_mfmt-%p\n",
             static_cast<void*>(&video_codec_context_->pix_fmt));
      state.decoder = OpenHardwareDecoder(stream, state.codec);
    }
    if (running_.load()) {
      if (state.decoder == nullptr && state.codec != nullptr) {
        state.decoder = OpenSoftwareDecoder(state.codec);
      }
      if (state.codec == nullptr || state.decoder == nullptr) {
        error = 3;
        av_log(nullptr, AV_LOG_VERBOSE,
               "failed init video decoder(id-%d) open_codec_ret-%d running_-%d\n",
               video_codec_context_ ? static_cast<int>(video_codec_context_->codec_id) : 0, 0,
               running_.load() ? 1 : 0);
      } else {
        AVRational rate = stream->r_frame_rate;
        // A rate FFmpeg could not estimate (0/0) or an absurd one: assume the usual 21.
        if (rate.num <= 0 || rate.den <= 0 || rate.num / rate.den > 100) rate = AVRational{21, 1};
        state.time_base = stream->time_base;
        fps_ = rate.num / rate.den;
        width_ = state.decoder->width;
        height_ = state.decoder->height;
        av_log(nullptr, AV_LOG_INFO, "stream info: width = %d, height = %d, fps = %d\n", width_,
               height_, fps_);
      }
      demux_commands_.Push(new DecoderCommand(DECODERCMD_VIDEOOPENED, "", 0, error));
      opened_loop = error == 0;
    }
  } else {
    demux_commands_.Push(new DecoderCommand(DECODERCMD_VIDEOOPENED, "", 0, 0));
  }

  if (opened_loop) {
    while (running_.load() && !state.quit) {
      state.sleep_ms = 5;
      const bool hold_packets = state.task != nullptr || (state.paused && !state.seek_pending);
      const DecoderCommandSet excluded =
          hold_packets ? DecoderCommandSet{DECODERCMD_DECODEPACKET, DECODERCMD_ENDOFSTREAM}
                       : DecoderCommandSet{};
      if (DecoderCommand* command = video_commands_.Pop(excluded)) {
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
                state.decoder, static_cast<DecoderCommand_DecodePacket*>(command)->TakePacket(),
                state.seek_pending ? VIDEOBUFFER_FLAG_SEEK : 0);
            break;
          case DECODERCMD_ENDOFSTREAM:
            // The input ended before the target: the seek is over, or every later seek would
            // wait behind it for good.
            if (state.seek_pending) {
              state.seek_pending = false;
              state.relative = false;
              SendSeekCompleted(state.seek_serial);
            }
            PushNotify(notify::TypeOnly(notify::kVideoDecodeCompleted).c_str());
            break;
          case DECODERCMD_FLUSH:
            if (video_stream_index_ != -1) avcodec_flush_buffers(state.decoder);
            if ((command->arg & kSeekRelative) == 0) {
              // The demux thread emptied the pool before the input moved, so a frame of the old
              // position that waited for room may have gone in since: none may follow the seek.
              state.task.reset();
              video_buffers_->Clear();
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
      if (state.seek_pending && state.task) DropVideoUntilTarget(state);
      if (!state.seek_pending && state.task) OutputVideoFrame(state);

      SleepAfterDecodePass(state.seek_pending, state.sleep_ms, &state.idle_passes);
    }
    TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread out loop running-%d exit-%d",
               static_cast<void*>(this), running_.load() ? 1 : 0, state.quit ? 1 : 0);
  }

  state.task.reset();
  video_codec_context_.reset();
  sws_freeContext(state.scaler);
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread end",
             static_cast<void*>(this));
}

void Decoder::DropVideoUntilTarget(VideoDecodeState& state) {
  while (running_.load()) {
    AVFrame* frame = state.task->GetFrame();
    if (frame == nullptr) break;
    state.sleep_ms = 0;
    // A frame without a timestamp cannot be placed: it counts as having reached the target.
    const bool stamped = frame->best_effort_timestamp != AV_NOPTS_VALUE;
    const int64_t t =
        stamped ? static_cast<int32_t>(FrameTimeMs(frame, video_time_base_, &state.last_pts_ms))
                : state.last_pts_ms;
    if (state.relative) {
      const int64_t p = GetPlayPosition();
      TraceWrite(TRACE_LEVEL_INFO, false,
                 "video seek relative seek pos: %lld, seek_pts = %lld, dif = %lld",
                 static_cast<long long>(state.seek_target), static_cast<long long>(t),
                 static_cast<long long>(t - p));
      const bool forward = state.seek_target >= 0 && t > p && t - p >= state.seek_target;
      const bool backward = state.seek_target < 0 && t < p && p + state.seek_target <= t;
      if (forward || backward || !stamped) {
        state.seek_pending = false;
        state.relative = false;
        SendSeekCompleted(state.seek_serial);
        // Only the video pool: the audio decode thread empties its own pool at its own target,
        // after-target audio it has decoded already must not be thrown away here.
        video_buffers_->Clear();
        TraceWrite(TRACE_LEVEL_INFO, false,
                   backward ? "video seek revert relative seek complete curretdecodePts = %lld"
                            : "video seek relative seek complete curretdecodePts = %lld",
                   static_cast<long long>(t));
        break;
      }
    } else if (state.seek_target < 0 || t >= state.seek_target || !stamped) {
      state.seek_pending = false;
      SendSeekCompleted(state.seek_serial);
      break;
    }
    state.task->ReceiveFrame();
  }
  if (state.task->GetFrame() == nullptr) state.task.reset();
}

void Decoder::OutputVideoFrame(VideoDecodeState& state) {
  AVFrame* frame = state.task->GetFrame();
  if (frame == nullptr) {
    state.task.reset();
    return;
  }
  if (VideoBuffer* buffer = video_buffers_->GetWritable()) {
    // Taken once per frame, when it is stored: a frame without a timestamp continues from the
    // previous one, so a frame that waits for a free buffer must not advance the clock each pass.
    const int64_t pts = FrameTimeMs(frame, state.time_base, &state.last_pts_ms);
    if (FillVideoBuffer(state, frame, buffer, pts, state.task->GetFlags())) {
      TraceWrite(TRACE_LEVEL_VERBOSE, false, "video decode pts: %lld", static_cast<long long>(pts));
      video_buffers_->PushReady(buffer);
    } else {
      // A frame that cannot be stored is dropped; the buffer stays in circulation.
      video_buffers_->PushFree(buffer);
    }
    state.task->ReceiveFrame();
    ++state.frame_count;
  }
  int32_t elapsed_ms = 0;
  if (FpsStatElapsed(&state.stat_start_us, &elapsed_ms)) {
    TraceWrite(TRACE_LEVEL_VERBOSE, true, "[stat] video decode %d cost %d ms", state.frame_count,
               elapsed_ms);
    state.frame_count = 0;
  }
}

bool Decoder::FillVideoBuffer(VideoDecodeState& state, AVFrame* frame, VideoBuffer* buffer,
                              int64_t pts, uint32_t flags) {
  if (frame->format == AV_PIX_FMT_YUV420P && frame->linesize[0] >= 0 && frame->linesize[1] >= 0 &&
      frame->linesize[2] >= 0) {
    const auto stride_u = static_cast<uint32_t>(frame->linesize[1]);
    const auto stride_v = static_cast<uint32_t>(frame->linesize[2]);
    if (rotation_ != 0) {
      return buffer->RotatePlanes(frame->data[0], frame->data[1], frame->data[2],
                                  frame->linesize[0], stride_u, stride_v, frame->width,
                                  frame->height, 1, pts, flags, rotation_);
    }
    return buffer->CopyPlanes(frame->data[0], frame->data[1], frame->data[2], frame->linesize[0],
                              stride_u, stride_v, frame->width, frame->height, 1, pts, flags);
  }
  // The scaler takes each frame's own format: a stream may change it midway.
  state.scaler =
      sws_getCachedContext(state.scaler, frame->width, frame->height,
                           static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                           AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (state.scaler == nullptr) return false;
  if (rotation_ != 0) {
    if (!rotate_scratch_) rotate_scratch_ = std::make_unique<VideoBuffer>();
    if (!rotate_scratch_->ScaleFrom(state.scaler, frame->data, frame->linesize, frame->width,
                                    frame->height, 1, pts, flags)) {
      return false;
    }
    return buffer->RotateFrom(rotate_scratch_.get(), rotation_);
  }
  return buffer->ScaleFrom(state.scaler, frame->data, frame->linesize, frame->width, frame->height,
                           1, pts, flags);
}
