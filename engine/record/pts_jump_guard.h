// The pts-jump guard of a recording: a jump in the video timestamps (a discontinuity of a live
// stream, a seek) would leave a file that cannot be played through, so the recording is dropped.
#pragma once

#include <cstdint>

class PtsJumpGuard {
 public:
  // Video packets whose steps make the mean step: the first is the reference, the sixth fixes
  // the mean over the five steps before it.
  static constexpr int32_t kSamples = 5;  // pts_jump_samples_
  // A step from the previous video packet larger than this many mean steps is a jump.
  static constexpr int64_t kJumpSteps = 20;

  // Takes the next video packet's pts; true when it jumped. Packets without a timestamp are
  // skipped; so is the whole check while the mean step is below 1 (timestamps that do not grow).
  bool Jumped(int64_t pts);

 private:
  int64_t last_video_pts_ = -1;
  int32_t count_ = 0;
  int64_t mean_step_ = 0;
};
