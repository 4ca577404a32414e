// VideoOutput: the video pool's fills, the first frame at once and the hardware fall-back.
#include "engine/decoder/video_output.h"

#include <utility>

#include "core/config.h"
#include "core/trace_log.h"
#include "engine/notify_text.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

AVCodecContext* OpenSoftwareVideoDecoder(AVCodecContext* context, const AVCodec* codec) {
  const int ret = avcodec_open2(context, codec, nullptr);
  av_log(nullptr, AV_LOG_INFO, "avcodec open soft ret-%d\n", ret);
  return ret == 0 ? context : nullptr;
}

VideoOutput::VideoOutput(AVCodecContext* decoding, const DecodeStream& stream, const AVCodec* codec,
                         BufferPool<VideoBuffer>& pool, HardwareVideoDecoder& hardware,
                         Notify notify)
    : FrameOutput(decoding, notify::kVideoDecodeCompleted, stream.time_base),
      rotation_(stream.rotation),
      still_picture_(stream.still_picture),
      software_(stream.codec_context.get()),
      codec_(codec),
      pool_(pool),
      hardware_(hardware),
      notify_(std::move(notify)) {}

// The frames of packets before an absolute seek's target are decoded only to be dropped: those
// that no other frame refers to need not be decoded at all, which makes precise seeks several
// times faster (most frames of a GOP are such B-frames).
void VideoOutput::BeforeDecode(const AVPacket& packet, int64_t before_target) {
  const bool dropped =
      before_target >= 0 && packet.pts != AV_NOPTS_VALUE &&
      av_rescale_q_rnd(packet.pts, time_base_, AVRational{1, 1000}, AV_ROUND_DOWN) < before_target;
  decoding_->skip_frame = dropped ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  if (hardware_.Decodes(decoding_)) hardware_.KeepForSoftware(packet);
}

bool VideoOutput::RelativeSeekReached(int64_t target, int64_t t, int64_t position) {
  TraceWrite(TRACE_LEVEL_INFO, false,
             "video seek relative seek pos: %lld, seek_pts = %lld, dif = %lld",
             static_cast<long long>(target), static_cast<long long>(t),
             static_cast<long long>(t - position));
  const bool forward = target >= 0 && t > position && t - position >= target;
  // Backwards, the first frame at or after the target ends it.
  const bool backward = target < 0 && t < position && position + target <= t;
  return forward || backward;
}

void VideoOutput::RelativeSeekDone(int64_t target, int64_t t) {
  // Only the video pool: the audio decode thread empties its own pool at its own target, and
  // after-target audio it has decoded already must not be thrown away here.
  pool_.Clear();
  TraceWrite(TRACE_LEVEL_INFO, false,
             target < 0 ? "video seek revert relative seek complete curretdecodePts = %lld"
                        : "video seek relative seek complete curretdecodePts = %lld",
             static_cast<long long>(t));
}

bool VideoOutput::Output(std::unique_ptr<DecodeTask>& task) {
  AVFrame* frame = task->GetFrame();
  if (frame == nullptr) {
    if (task->HasDecodeError() && hardware_.Decodes(decoding_)) {
      FallBackToSoftware(task, handed_through_, "decode error");
      return true;
    }
    if (!started_) {
      started_ = true;
      if (StartAtOnce(*task)) {
        task.reset();
        return true;
      }
    }
    // The packet is used up: the next one may be taken, or the next the software decoder
    // takes over.
    if (!NextTakenOver(task)) task.reset();
    return true;
  }
  started_ = true;
  if (duplicate_pending_) {
    const int64_t time = frame->best_effort_timestamp;
    const bool untimed = duplicate_through_ == AV_NOPTS_VALUE;
    const bool duplicate =
        untimed ? time == AV_NOPTS_VALUE : time != AV_NOPTS_VALUE && time <= duplicate_through_;
    duplicate_pending_ = duplicate && !untimed;
    if (duplicate) {
      task->ReceiveFrame();
      return true;
    }
  }
  const bool stored = StoreFrame(frame, task->GetFlags());
  if (texture_failed_) {
    // As a decode error: this frame and every later one in software. Those before it were
    // handed on already, or dropped before a seek target.
    texture_failed_ = false;
    const int64_t time = frame->best_effort_timestamp;
    FallBackToSoftware(task, time != AV_NOPTS_VALUE ? time - 1 : handed_through_,
                       "frame without a texture");
    return true;
  }
  if (stored) {
    task->ReceiveFrame();
    ++frame_count_;
  }
  int32_t elapsed_ms = 0;
  if (FpsStatElapsed(&stat_start_us_, &elapsed_ms)) {
    TraceWrite(TRACE_LEVEL_VERBOSE, true, "[stat] video decode %d cost %d ms", frame_count_,
               elapsed_ms);
    frame_count_ = 0;
  }
  return stored;
}

bool VideoOutput::StoreFrame(AVFrame* frame, uint32_t flags) {
  VideoBuffer* buffer = pool_.GetWritable();
  if (buffer == nullptr) return false;
  // Taken once per frame, when it is stored: a frame without a timestamp continues from the
  // previous one, so a frame that waits for a free buffer must not advance the clock each pass.
  const int64_t next_time = next_time_;
  const int64_t pts = FrameTimeMs(frame, time_base_, &next_time_);
  const bool hardware = hardware_.Decodes(decoding_);
  if (FillVideoBuffer(frame, buffer, pts, flags)) {
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "video decode pts: %lld", static_cast<long long>(pts));
    pool_.PushReady(buffer);
    handed_through_ = frame->best_effort_timestamp;
  } else if (hardware) {
    // Decoded again in software, where it takes its time anew.
    pool_.PushFree(buffer);
    next_time_ = next_time;
    texture_failed_ = true;
  } else {
    // A frame that cannot be stored is dropped; the buffer stays in circulation.
    pool_.PushFree(buffer);
  }
  return true;
}

// With frame threads the decoder gives out no frame until every thread has a packet, and the
// first packets also set each thread up: 16 threads keep the first picture some 80 ms. Draining
// the decoder after the first key frame hands that frame out at once; the decoder then starts
// again from the same packet, and its second coming of the frame is dropped.
bool VideoOutput::StartAtOnce(DecodeTask& task) {
  if ((decoding_->active_thread_type & FF_THREAD_FRAME) == 0 || task.HasDecodeError()) {
    return false;
  }
  PacketPtr packet = task.TakePacket();
  if (!packet || (packet->flags & AV_PKT_FLAG_KEY) == 0) return false;
  FramePtr first(av_frame_alloc());
  if (!first || avcodec_send_packet(decoding_, nullptr) < 0) return false;
  const bool got = avcodec_receive_frame(decoding_, first.get()) == 0;
  // Drained, the decoder takes packets again only after a flush; the packet then goes in again.
  avcodec_flush_buffers(decoding_);
  if (avcodec_send_packet(decoding_, packet.get()) < 0 || !got) return false;
  duplicate_pending_ = true;
  duplicate_through_ = first->best_effort_timestamp;
  if (StoreFrame(first.get(), task.GetFlags())) ++frame_count_;
  return true;
}

bool VideoOutput::NextTakenOver(std::unique_ptr<DecodeTask>& task) {
  PacketPtr packet;
  uint32_t flags = 0;
  if (!hardware_.NextTakenOver(&packet, &flags)) return false;
  task = std::make_unique<DecodeTask>(decoding_, std::move(packet), flags);
  return true;
}

void VideoOutput::FallBackToSoftware(std::unique_ptr<DecodeTask>& task, int64_t shown_through,
                                     const char* why) {
  PacketPtr packet = task->TakePacket();
  const uint32_t flags = task->GetFlags();
  task.reset();
  hardware_.FallBack(std::move(packet), flags, why);
  duplicate_pending_ = shown_through != AV_NOPTS_VALUE;
  duplicate_through_ = shown_through;
  started_ = true;  // the software decoder begins as after a seek, not with a first frame at once
  decoding_ = OpenSoftwareVideoDecoder(software_, codec_);
  if (decoding_ == nullptr) {
    notify_(notify::TypeOnly(notify::kOnPlayFailed).c_str());
    ended_ = true;
    return;
  }
  NextTakenOver(task);
}

bool VideoOutput::FillVideoBuffer(AVFrame* frame, VideoBuffer* buffer, int64_t pts,
                                  uint32_t flags) {
  if (hardware_.Fills(*frame, decoding_)) {
    return hardware_.Fill(frame, buffer, pts, flags, rotation_);
  }
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Surfaces of any other hardware kind hold no pixels the scaler could read.
  if (format == nullptr || (format->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0) return false;
  if (frame->format == AV_PIX_FMT_YUV420P && frame->linesize[0] >= 0 && frame->linesize[1] >= 0 &&
      frame->linesize[2] >= 0) {
    const auto stride_u = static_cast<uint32_t>(frame->linesize[1]);
    const auto stride_v = static_cast<uint32_t>(frame->linesize[2]);
    if (rotation_ != 0) {
      return buffer->RotatePlanes(frame->data[0], frame->data[1], frame->data[2],
                                  frame->linesize[0], stride_u, stride_v, frame->width,
                                  frame->height, 1, pts, flags, rotation_);
    }
    // Not copied: the buffer refers to the decoder's frame until it comes back free.
    return buffer->ReferenceFrame(frame, 1, pts, flags);
  }
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), frame->width,
                                     frame->height, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr,
                                     nullptr, nullptr));
  if (!scaler_) return false;
  if (rotation_ != 0) {
    if (!rotate_scratch_) rotate_scratch_ = std::make_unique<VideoBuffer>();
    if (!rotate_scratch_->ScaleFrom(scaler_.get(), frame->data, frame->linesize, frame->width,
                                    frame->height, 1, pts, flags)) {
      return false;
    }
    return buffer->RotateFrom(rotate_scratch_.get(), rotation_);
  }
  return buffer->ScaleFrom(scaler_.get(), frame->data, frame->linesize, frame->width, frame->height,
                           1, pts, flags);
}
