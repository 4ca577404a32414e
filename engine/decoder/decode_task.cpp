// DecodeTask: send one packet, receive its frames one at a time.
#include "engine/decoder/decode_task.h"

#include "core/trace_log.h"
#include "engine/ffmpeg_ptr.h"

DecodeTask::DecodeTask(AVCodecContext* context, AVPacket* packet, uint32_t flags)
    : context_(context), packet_(packet), frame_(av_frame_alloc()), flags_(flags) {
  if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) return;
  switch (context_->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
      send_result_ = avcodec_send_packet(context_, packet_);
      ReceiveFrame();
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      subtitle_.Decode(context_, packet_);
      break;
    default:
      break;
  }
}

DecodeTask::~DecodeTask() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  subtitle_.Reset();
}

int32_t DecodeTask::ReceiveFrame() {
  if (frame_ == nullptr) return receive_result_ = AVERROR(ENOMEM);
  if (receive_result_ == 0) av_frame_unref(frame_);
  receive_result_ = avcodec_receive_frame(context_, frame_);
  if (receive_result_ < 0 && receive_result_ != AVERROR(EAGAIN)) {
    // The end of the stream after a drain packet is not worth an error line.
    if (receive_result_ != AVERROR_EOF) {
      TraceWrite(TRACE_LEVEL_ERROR, true, "decode errflag-%d error %d - %s",
                 frame_->decode_error_flags, receive_result_, AvErrorText(receive_result_).c_str());
    }
  }
  return receive_result_;
}

AVFrame* DecodeTask::GetFrame() { return receive_result_ == 0 ? frame_ : nullptr; }

bool DecodeTask::HasDecodeError() const {
  if (receive_result_ < 0) {
    return receive_result_ != AVERROR(EAGAIN) && receive_result_ != AVERROR_EOF &&
           receive_result_ != AVERROR_INPUT_CHANGED;
  }
  return send_result_ < 0 && send_result_ != AVERROR(EAGAIN) && send_result_ != AVERROR_EOF;
}

AVPacket* DecodeTask::TakePacket() {
  AVPacket* packet = packet_;
  packet_ = nullptr;
  return packet;
}
