// The video decode thread's output: fills buffers of the video pool with YUV420P (referenced,
// scaled or rotated) or, through the hardware decoder, with a shared texture made of each frame,
// and switches to software decoding when the hardware decoder fails.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/buffers/buffer_pool.h"
#include "engine/buffers/video_buffer.h"
#include "engine/decoder/decode_stream.h"
#include "engine/decoder/frame_output.h"
#include "engine/decoder/hardware_video_decoder.h"
#include "gpu/ffmpeg_ptr.h"

// Opens the stream's own context in software: the context, or null.
AVCodecContext* OpenSoftwareVideoDecoder(AVCodecContext* context, const AVCodec* codec);

class VideoOutput final : public FrameOutput {
 public:
  // Pushes a notification text (the loss of the decoder: "onPlayFailed").
  using Notify = std::function<void(const char* text)>;

  // `decoding` is the hardware decoder's context or the stream's own, open; `codec` is the
  // stream's, for a software decoder that takes over from the hardware one.
  VideoOutput(AVCodecContext* decoding, const DecodeStream& stream, const AVCodec* codec,
              BufferPool<VideoBuffer>& pool, HardwareVideoDecoder& hardware, Notify notify);

  void BeforeDecode(const AVPacket& packet, int64_t before_target) override;

  bool Output(std::unique_ptr<DecodeTask>& task) override;

  void ClearPool() override { pool_.Clear(); }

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

  // The video decoder reports every seek: it is the one the host's picture waits for. A still
  // picture has no frame at a seek's target: the audio decoder reports instead.
  bool ReportsSeek(bool /*relative*/) const override { return !still_picture_; }

  bool IsVideo() const override { return true; }

  bool TakesRelativeSeeks() const override { return true; }

  bool RelativeSeekReached(int64_t target, int64_t t, int64_t position) override;
  void RelativeSeekDone(int64_t target, int64_t t) override;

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
  const bool still_picture_;
  AVCodecContext* const software_;  // the stream's own context, for the software decoder
  const AVCodec* const codec_;
  BufferPool<VideoBuffer>& pool_;
  HardwareVideoDecoder& hardware_;
  const Notify notify_;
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
