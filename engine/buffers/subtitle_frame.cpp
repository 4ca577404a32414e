// SubtitleFrame: one avcodec_decode_subtitle2 result.
#include "engine/buffers/subtitle_frame.h"

#include <cstring>

// Wraps one FFmpeg subtitle decode: the constructor zeroes the struct, Decode fills it and Free
// releases its rectangles, leaving the object ready for another Decode.
SubtitleFrame::SubtitleFrame() : result(-1), got_subtitle(0) {
  std::memset(&subtitle, 0, sizeof(subtitle));
}

void SubtitleFrame::Decode(AVCodecContext* context, AVPacket* packet) {
  result = avcodec_decode_subtitle2(context, &subtitle, &got_subtitle, packet);
}

void SubtitleFrame::Reset() {
  result = -1;
  got_subtitle = 0;
}

void SubtitleFrame::Free() {
  Reset();
  avsubtitle_free(&subtitle);
}
