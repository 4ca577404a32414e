// The time of a decoded frame in milliseconds, for the decode threads.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

// A frame's best-effort time in ms (rounded down); a frame without one continues from the
// previous frame (`*last_ms`) by its duration.
inline int64_t FrameTimeMs(const AVFrame* frame, AVRational time_base, int64_t* last_ms) {
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
    *last_ms = av_rescale_q_rnd(frame->best_effort_timestamp, time_base, AVRational{1, 1000},
                                AV_ROUND_DOWN);
  } else if (frame->pkt_duration > 0) {
    *last_ms += av_rescale_q(frame->pkt_duration, time_base, AVRational{1, 1000});
  }
  return *last_ms;
}
