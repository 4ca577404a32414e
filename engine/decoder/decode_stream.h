// One chosen stream as its decode thread takes it over from the demux thread.
#pragma once

#include <cstdint>

#include "gpu/ffmpeg_ptr.h"

// Read from the input before reading starts: the demuxer may add streams while it reads
// (MPEG-TS), so a decode thread never looks at the input's stream array.
struct DecodeStream {
  CodecContextPtr codec_context;  // the thread's own; freed when the thread ends
  AVRational time_base{1, 30};
  AVRational frame_rate{0, 1};
  int32_t rotation = 0;  // clockwise degrees, video only
  // A still picture (an audio file's cover): its one frame comes at the start, never at a seek's
  // target, so its decoder answers no seek. Video only.
  bool still_picture = false;
  // The input's stream, for opening only: the demux thread reads nothing before every decode
  // thread has reported its open.
  AVStream* stream = nullptr;
};
