// The pts-jump guard: the mean step of the first video packets, then each step against it.
#include "engine/record/pts_jump_guard.h"

extern "C" {
#include <libavutil/avutil.h>
}

bool PtsJumpGuard::Jumped(int64_t pts) {
  if (pts == AV_NOPTS_VALUE) return false;
  bool jumped = false;
  // In 128 bits: timestamps from outside may lie anywhere in 64.
  const __int128 step = static_cast<__int128>(pts) - last_video_pts_;
  if (count_ == 0 && last_video_pts_ == -1) {
    last_video_pts_ = pts;
  } else if (count_ == kSamples && last_video_pts_ != -1) {
    mean_step_ = static_cast<int64_t>(step / kSamples);
    last_video_pts_ = pts;
  } else if (last_video_pts_ != -1 && count_ > kSamples && mean_step_ >= 1) {
    const __int128 magnitude = step < 0 ? -step : step;
    jumped = magnitude > static_cast<__int128>(mean_step_) * kJumpSteps;
    last_video_pts_ = pts;
  }
  // Counts on past INT32_MAX packets would change nothing more but overflow.
  if (count_ <= kSamples) ++count_;
  return jumped;
}
