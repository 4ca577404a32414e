// Decoder, video decode thread: opens the decoder (hardware first when asked for), then runs the
// decode loop with an output that fills buffers of the video pool: YUV420P (copied, scaled or
// rotated) or a shared texture that a GPU converter made of a hardware frame.
#include <memory>
#include <utility>

#include "core/config.h"
#include "core/trace_log.h"
#include "engine/decoder/decode_output.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/frame_time.h"
#include "engine/decoder/hardware_video_decoder.h"
#include "engine/notify_text.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

class Decoder::VideoOutput final : public FrameOutput {
 public:
  VideoOutput(Decoder& decoder, AVCodecContext* decoding, const DecodeStream& stream,
              const AVCodec* codec, HardwareVideoDecoder& hardware)
      : FrameOutput(decoder, decoding, notify::kVideoDecodeCompleted, stream.time_base),
        rotation_(stream.rotation),
        software_(stream.codec_context.get()),
        codec_(codec),
        hardware_(hardware) {}

  // The frames of packets before an absolute seek's target are decoded only to be dropped: those
  // that no other frame refers to need not be decoded at all, which makes precise seeks several
  // times faster (most frames of a GOP are such B-frames).
  void BeforeDecode(const AVPacket& packet, int64_t before_target) override {
    const bool dropped = before_target >= 0 && packet.pts != AV_NOPTS_VALUE &&
                         av_rescale_q_rnd(packet.pts, time_base_, AVRational{1, 1000},
                                          AV_ROUND_DOWN) < before_target;
    decoding_->skip_frame = dropped ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (hardware_.Decodes(decoding_)) hardware_.KeepForSoftware(packet);
  }

  bool Output(std::unique_ptr<DecodeTask>& task) override;

  void ClearPool() override { decoder_.video_buffers_->Clear(); }

  void Flushed() override {
    started_ = true;
    duplicate_pending_ = false;
    hardware_.Flushed();
    handed_through_ = AV_NOPTS_VALUE;
  }

  void DropItem(std::unique_ptr<DecodeTask>& task) override {
    handed_through_ = task->GetFrame()->best_effort_timestamp;
    FrameOutput::DropItem(task);
  }

  // The video decoder reports every seek: it is the one the host's picture waits for.
  bool ReportsSeek(bool /*relative*/) const override { return true; }

  bool IsVideo() const override { return true; }

  bool TakesRelativeSeeks() const override { return true; }

  bool RelativeSeekReached(int64_t target, int64_t t, int64_t position) override {
    TraceWrite(TRACE_LEVEL_INFO, false,
               "video seek relative seek pos: %lld, seek_pts = %lld, dif = %lld",
               static_cast<long long>(target), static_cast<long long>(t),
               static_cast<long long>(t - position));
    const bool forward = target >= 0 && t > position && t - position >= target;
    // Backwards, the first frame at or after the target ends it.
    const bool backward = target < 0 && t < position && position + target <= t;
    return forward || backward;
  }

  void RelativeSeekDone(int64_t target, int64_t t) override {
    // Only the video pool: the audio decode thread empties its own pool at its own target, and
    // after-target audio it has decoded already must not be thrown away here.
    decoder_.video_buffers_->Clear();
    TraceWrite(TRACE_LEVEL_INFO, false,
               target < 0 ? "video seek revert relative seek complete curretdecodePts = %lld"
                          : "video seek relative seek complete curretdecodePts = %lld",
               static_cast<long long>(t));
  }

 private:
  bool FillVideoBuffer(AVFrame* frame, VideoBuffer* buffer, int64_t pts, uint32_t flags);
  // Stores `frame` in a free buffer of the pool; false when none is free.
  bool StoreFrame(AVFrame* frame, uint32_t flags);
  // The first frame at once: see Output.
  bool StartAtOnce(DecodeTask& task);
  // The hardware decoder failed on the task's packet (a decode error, or a frame that did not
  // become a texture): software decodes from here on, beginning with the packets from the last
  // key frame through the task's, whose frames up to best-effort time `shown_through` are
  // dropped as had already.
  void FallBackToSoftware(std::unique_ptr<DecodeTask>& task, int64_t shown_through,
                          const char* why);
  // The next packet the software decoder takes over, as the task; false when none is left.
  bool NextTakenOver(std::unique_ptr<DecodeTask>& task);

  const int32_t rotation_;
  AVCodecContext* const software_;  // the stream's own context, for the software decoder
  const AVCodec* const codec_;
  HardwareVideoDecoder& hardware_;
  // Made on first use, for each frame's own format: a stream may change it midway.
  SwsContextPtr scaler_;
  // Holds the scaled picture that a rotation then turns into the pool's buffer.
  std::unique_ptr<VideoBuffer> rotate_scratch_;
  int32_t frame_count_ = 0;
  int64_t stat_start_us_ = 0;
  bool started_ = false;  // a first frame was asked for at once (or could not be)
  // The decoder decodes the first frame again after it was had at once, or the software decoder
  // the hardware decoder's frames after a fall-back, and that second coming is dropped: the
  // frames up to this best-effort time or, when the first frame had none, the first frame the
  // decoder gives again.
  bool duplicate_pending_ = false;
  int64_t duplicate_through_ = AV_NOPTS_VALUE;
  // The best-effort time of the hardware decoder's last frame handed on (stored or dropped).
  int64_t handed_through_ = AV_NOPTS_VALUE;
  // The fill of the hardware decoder's frame failed: it never became a texture.
  bool texture_failed_ = false;
};

AVCodecContext* Decoder::OpenSoftwareDecoder(AVCodecContext* context, const AVCodec* codec) {
  const int ret = avcodec_open2(context, codec, nullptr);
  av_log(nullptr, AV_LOG_INFO, "avcodec open soft ret-%d\n", ret);
  return ret == 0 ? context : nullptr;
}

void Decoder::DoVideoDecodeThread(DecodeStream& stream) {
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread Start",
             static_cast<void*>(this));
  HardwareVideoDecoder hardware(hardware_, this);
  AVCodecContext* context = stream.codec_context.get();
  AVCodecContext* decoding = nullptr;
  int32_t error = 0;
  bool opened = false;
  const AVCodec* codec = nullptr;
  if (running_.load()) {
    if (context != nullptr) {
      codec = avcodec_find_decoder(context->codec_id);
      av_log(nullptr, AV_LOG_INFO, "pix_mfmt-%p\n", static_cast<void*>(&context->pix_fmt));
      // The hardware decoder has a context of its own; the stream's decodes in software.
      if (codec != nullptr && hardware.Allowed()) {
        decoding = hardware.Open(MakeCodecContext(stream.stream), codec, running_);
      }
    }
    if (running_.load()) {
      if (decoding == nullptr && codec != nullptr) decoding = OpenSoftwareDecoder(context, codec);
      if (codec == nullptr || decoding == nullptr) {
        error = notify::kPrepareVideoDecoderFailed;
        av_log(nullptr, AV_LOG_VERBOSE,
               "failed init video decoder(id-%d) open_codec_ret-%d running_-%d\n",
               context ? static_cast<int>(context->codec_id) : 0, 0, running_.load() ? 1 : 0);
      } else {
        AVRational rate = stream.frame_rate;
        // A rate FFmpeg could not estimate (0/0) or an absurd one: assume the usual 21.
        if (rate.num <= 0 || rate.den <= 0 || rate.num / rate.den > 100) rate = AVRational{21, 1};
        av_log(nullptr, AV_LOG_INFO, "stream info: width = %d, height = %d, fps = %d\n",
               decoding->width, decoding->height, rate.num / rate.den);
      }
      demux_commands_.Push(new DecoderCommand(DECODERCMD_VIDEOOPENED, "", 0, error));
      opened = error == 0;
    }
  } else {
    demux_commands_.Push(new DecoderCommand(DECODERCMD_VIDEOOPENED, "", 0, 0));
  }

  if (opened) {
    VideoOutput output(*this, decoding, stream, codec, hardware);
    const bool quit = RunDecodeLoop(video_commands_, video_decode_wake_, output);
    TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread out loop running-%d exit-%d",
               static_cast<void*>(this), running_.load() ? 1 : 0, quit ? 1 : 0);
  }
  stream.codec_context.reset();
  hardware.Release();
  TraceWrite(TRACE_LEVEL_INFO, true, "Decoder-%p DoVideoDecodeThread end",
             static_cast<void*>(this));
}

bool Decoder::VideoOutput::Output(std::unique_ptr<DecodeTask>& task) {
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

bool Decoder::VideoOutput::StoreFrame(AVFrame* frame, uint32_t flags) {
  VideoBuffer* buffer = decoder_.video_buffers_->GetWritable();
  if (buffer == nullptr) return false;
  // Taken once per frame, when it is stored: a frame without a timestamp continues from the
  // previous one, so a frame that waits for a free buffer must not advance the clock each pass.
  const int64_t next_time = next_time_;
  const int64_t pts = FrameTimeMs(frame, time_base_, &next_time_);
  const bool hardware = hardware_.Decodes(decoding_);
  if (FillVideoBuffer(frame, buffer, pts, flags)) {
    TraceWrite(TRACE_LEVEL_VERBOSE, false, "video decode pts: %lld", static_cast<long long>(pts));
    decoder_.video_buffers_->PushReady(buffer);
    handed_through_ = frame->best_effort_timestamp;
  } else if (hardware) {
    // Decoded again in software, where it takes its time anew.
    decoder_.video_buffers_->PushFree(buffer);
    next_time_ = next_time;
    texture_failed_ = true;
  } else {
    // A frame that cannot be stored is dropped; the buffer stays in circulation.
    decoder_.video_buffers_->PushFree(buffer);
  }
  return true;
}

// With frame threads the decoder gives out no frame until every thread has a packet, and the
// first packets also set each thread up: 16 threads keep the first picture some 80 ms. Draining
// the decoder after the first key frame hands that frame out at once; the decoder then starts
// again from the same packet, and its second coming of the frame is dropped.
bool Decoder::VideoOutput::StartAtOnce(DecodeTask& task) {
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

bool Decoder::VideoOutput::NextTakenOver(std::unique_ptr<DecodeTask>& task) {
  PacketPtr packet;
  uint32_t flags = 0;
  if (!hardware_.NextTakenOver(&packet, &flags)) return false;
  task = std::make_unique<DecodeTask>(decoding_, std::move(packet), flags);
  return true;
}

void Decoder::VideoOutput::FallBackToSoftware(std::unique_ptr<DecodeTask>& task,
                                              int64_t shown_through, const char* why) {
  PacketPtr packet = task->TakePacket();
  const uint32_t flags = task->GetFlags();
  task.reset();
  hardware_.FallBack(std::move(packet), flags, why);
  duplicate_pending_ = shown_through != AV_NOPTS_VALUE;
  duplicate_through_ = shown_through;
  started_ = true;  // the software decoder begins as after a seek, not with a first frame at once
  decoding_ = decoder_.OpenSoftwareDecoder(software_, codec_);
  if (decoding_ == nullptr) {
    decoder_.PushNotify(notify::TypeOnly(notify::kOnPlayFailed).c_str());
    ended_ = true;
    return;
  }
  NextTakenOver(task);
}

bool Decoder::VideoOutput::FillVideoBuffer(AVFrame* frame, VideoBuffer* buffer, int64_t pts,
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
