// The time of a decoded frame in milliseconds, for the decode threads.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

// How long a frame lasts in `time_base`: its packet's duration, or for audio its samples; 0 when
// neither is known.
inline int64_t FrameDuration(const AVFrame* frame, AVRational time_base) {
  if (frame->pkt_duration > 0) return frame->pkt_duration;
  if (frame->nb_samples > 0 && frame->sample_rate > 0) {
    return av_rescale_q(frame->nb_samples, AVRational{1, frame->sample_rate}, time_base);
  }
  return 0;
}

// Milliseconds (rounded down) of a time in `time_base`.
inline int64_t TimeBaseToMs(int64_t time, AVRational time_base) {
  return av_rescale_q_rnd(time, time_base, AVRational{1, 1000}, AV_ROUND_DOWN);
}

// A frame's best-effort time in ms (rounded down); a frame without one begins where the frame
// before it ended (the first at 0). `*next` is where the frame timed last ended, in `time_base`:
// kept in the time base, so that durations of no whole number of ms add up without drift.
inline int64_t FrameTimeMs(const AVFrame* frame, AVRational time_base, int64_t* next) {
  const int64_t start =
      frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : *next;
  *next = start + FrameDuration(frame, time_base);
  return TimeBaseToMs(start, time_base);
}
