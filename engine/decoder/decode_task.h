// One packet being decoded by a decode thread: the packet, its frame (or subtitle) and its seek
// flag.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/buffers/subtitle_frame.h"
#include "gpu/ffmpeg_ptr.h"

class DecodeTask {
 public:
  // Video and audio packets are sent at once and the first frame received; subtitle packets are
  // decoded into the embedded SubtitleFrame.
  DecodeTask(AVCodecContext* context, PacketPtr packet, uint32_t flags);
  // Frees the subtitle's rectangles unless they were taken: a subtitle dropped before it was
  // stored must not leak them.
  ~DecodeTask();
  DecodeTask(const DecodeTask&) = delete;
  DecodeTask& operator=(const DecodeTask&) = delete;

  // Receives the next frame of the packet (the previous one is let go).
  int32_t ReceiveFrame();
  // The current frame, or null when none was received.
  AVFrame* GetFrame();
  // A real decode error, not the ends of a packet or of the stream.
  bool HasDecodeError() const;
  PacketPtr TakePacket();
  uint32_t GetFlags() const { return flags_; }
  SubtitleFrame& GetSubtitleFrame() { return subtitle_; }
  // Hands the decoded subtitle, rectangles and all, to the caller; the task keeps an empty one.
  SubtitleFrame TakeSubtitle();

 private:
  AVCodecContext* context_;  // the decode thread's, borrowed
  PacketPtr packet_;
  FramePtr frame_;
  int32_t receive_result_ = 1;
  int32_t send_result_ = 0;
  const uint32_t flags_;
  SubtitleFrame subtitle_;
};
