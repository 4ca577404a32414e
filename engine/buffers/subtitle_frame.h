// One decoded subtitle as FFmpeg's subtitle decoder returns it.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Copied byte for byte into a SubtitleBufer; the rectangles it points to belong to exactly one
// copy at a time.
struct SubtitleFrame {
  SubtitleFrame();

  void Decode(AVCodecContext* context, AVPacket* packet);
  // Forgets the decode result; the rectangles are not freed.
  void Reset();
  // Reset, then frees the rectangles.
  void Free();

  int32_t result;
  int32_t got_subtitle;
  AVSubtitle subtitle;
};
