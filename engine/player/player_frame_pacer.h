// How long the video render thread waits before it hands over a frame: the difference of the
// frame's speed-scaled time from the previous frame's, less the time the previous pass spent
// outside its wait, nudged 10 ms towards the audio clock.
#pragma once

#include <cstdint>

class PlayerFramePacer {
 public:
  struct Wait {
    int32_t sleep_ms = 0;   // what to sleep before the hand-over (0: none)
    int32_t adjust_ms = 0;  // +10 (video ahead of audio), -10 (behind) or 0
    int64_t avdiff = 0;     // previous video clock minus audio clock, when the audio clock runs
    bool discontinuity = false;
  };

  // The wait after a discontinuity: a step backwards or far above the frame interval (a seek, a
  // stall, a jump in the times).
  static constexpr int32_t kDiscontinuityWaitMs = 40;
  // A step this many frame intervals long is a discontinuity.
  static constexpr int64_t kDiscontinuityIntervals = 4;
  // No frame interval is longer than this (unscaled): a longer step is a discontinuity, and it
  // is also the limit while the interval is not known yet.
  static constexpr int64_t kMaxFrameIntervalMs = 1000;
  // Clocks this far apart nudge each wait by kAdjustMs.
  static constexpr int64_t kSyncThresholdMs = 50;
  static constexpr int32_t kAdjustMs = 10;

  // Called for each frame about to be handed over: `pts` unscaled, `spts` scaled by `speed`
  // (percent), `video_clock` the previous frame's scaled time (0 before the first, or while the
  // stream is still at time 0), `audio_clock` the audio clock (0 while none runs), `now` the
  // millisecond clock.
  Wait Next(int64_t pts, int64_t spts, int64_t video_clock, int64_t audio_clock, uint32_t now,
            int32_t speed);

  // The next frame starts the timing afresh and is handed over at once (the first frame after a
  // seek: nothing before it is to be kept pace with).
  void Restart() { first_ = true; }

 private:
  bool IsDiscontinuity(int64_t step, int32_t speed) const;

  bool first_ = true;
  uint32_t last_pacing_time_ = 0;
  int32_t last_sleep_ = 0;
  bool have_last_pts_ = false;
  int64_t last_pts_ = 0;
  int64_t frame_interval_ = 0;  // unscaled ms between the last two frames; 0 unknown
};
