// DecodeTask: send one packet, receive its frames one at a time.
#include "engine/decoder/decode_task.h"

#include <utility>

#include "core/trace_log.h"

DecodeTask::DecodeTask(AVCodecContext* context, PacketPtr packet, uint32_t flags)
    : context_(context), packet_(std::move(packet)), frame_(av_frame_alloc()), flags_(flags) {
  if (context_ == nullptr || !packet_ || !frame_) return;
  switch (context_->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
    case AVMEDIA_TYPE_AUDIO:
      send_result_ = avcodec_send_packet(context_, packet_.get());
      ReceiveFrame();
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      subtitle_.Decode(context_, packet_.get());
      break;
    default:
      break;
  }
}

DecodeTask::~DecodeTask() { subtitle_.Free(); }

int32_t DecodeTask::ReceiveFrame() {
  if (!frame_) return receive_result_ = AVERROR(ENOMEM);
  if (receive_result_ == 0) av_frame_unref(frame_.get());
  receive_result_ = avcodec_receive_frame(context_, frame_.get());
  if (receive_result_ < 0 && receive_result_ != AVERROR(EAGAIN)) {
    // The end of the stream after a drain packet is not worth an error line.
    if (receive_result_ != AVERROR_EOF) {
      TraceWrite(TRACE_LEVEL_ERROR, true, "decode errflag-%d error %d - %s",
                 frame_->decode_error_flags, receive_result_, AvErrorText(receive_result_).c_str());
    }
  }
  return receive_result_;
}

AVFrame* DecodeTask::GetFrame() { return receive_result_ == 0 ? frame_.get() : nullptr; }

bool DecodeTask::HasDecodeError() const {
  if (receive_result_ < 0 && receive_result_ != AVERROR(EAGAIN) && receive_result_ != AVERROR_EOF &&
      receive_result_ != AVERROR_INPUT_CHANGED) {
    return true;
  }
  // A refused packet leaves the receive waiting for more (EAGAIN): the send tells.
  return send_result_ < 0 && send_result_ != AVERROR(EAGAIN) && send_result_ != AVERROR_EOF;
}

PacketPtr DecodeTask::TakePacket() { return std::move(packet_); }

SubtitleFrame DecodeTask::TakeSubtitle() {
  SubtitleFrame taken = subtitle_;
  subtitle_ = SubtitleFrame();
  return taken;
}
