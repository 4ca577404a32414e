// The frame pacing of the video render thread.
#include "engine/player/player_frame_pacer.h"

#include "engine/player/player_speed.h"

PlayerFramePacer::Wait PlayerFramePacer::Next(int64_t pts, int64_t spts, int64_t video_clock,
                                              int64_t audio_clock, uint32_t now, int32_t speed) {
  Wait wait;
  if (first_) {
    first_ = false;
    last_pacing_time_ = now;
    last_sleep_ = 0;
  } else {
    // Time the previous pass spent outside its sleep (decoding, the host, an oversleep): it is
    // taken off this wait so that hand-overs track the presentation times without drift.
    const int32_t overhead = static_cast<int32_t>(now - last_pacing_time_) - last_sleep_;
    last_pacing_time_ = now;
    if (audio_clock != 0) {
      wait.avdiff = video_clock - audio_clock;
      if (wait.avdiff >= kSyncThresholdMs) {
        wait.adjust_ms = kAdjustMs;
      } else if (wait.avdiff <= -kSyncThresholdMs) {
        wait.adjust_ms = -kAdjustMs;
      }
    }
    last_sleep_ = 0;
    if (video_clock != 0) {
      const int64_t step = spts - video_clock;
      if (IsDiscontinuity(step, speed)) {
        wait.discontinuity = true;
        wait.sleep_ms = kDiscontinuityWaitMs;
      } else {
        const int64_t sleep = step - overhead + wait.adjust_ms;
        wait.sleep_ms = sleep > 0 ? static_cast<int32_t>(sleep) : 0;
      }
      last_sleep_ = wait.sleep_ms;
    }
  }
  // The interval is kept unscaled, so that a speed change does not make every step look like a
  // jump; it follows the stream, so one jump does not stick.
  if (have_last_pts_ && pts > last_pts_ && pts - last_pts_ <= kMaxFrameIntervalMs) {
    frame_interval_ = pts - last_pts_;
  }
  last_pts_ = pts;
  have_last_pts_ = true;
  return wait;
}

bool PlayerFramePacer::IsDiscontinuity(int64_t step, int32_t speed) const {
  if (step < 0) return true;
  int64_t limit = kMaxFrameIntervalMs;
  if (frame_interval_ > 0 && kDiscontinuityIntervals * frame_interval_ < limit) {
    limit = kDiscontinuityIntervals * frame_interval_;
  }
  return step > ScaleBySpeed(limit, speed);
}
