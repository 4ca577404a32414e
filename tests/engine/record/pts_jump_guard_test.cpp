// The pts-jump guard on sequences of video timestamps.
#include "engine/record/pts_jump_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

// The index of the first packet the guard calls a jump, or -1.
int FirstJump(const std::vector<int64_t>& pts) {
  // Each sequence needs a fresh guard, because its verdict on one timestamp depends on those it
  // was given before.
  PtsJumpGuard guard;
  for (size_t i = 0; i < pts.size(); ++i) {
    // Returning here means that nothing after the first jump reaches the guard. The index counts
    // entries without a timestamp too.
    if (guard.Jumped(pts[i])) return static_cast<int>(i);
  }
  return -1;
}

// Six timestamps from 0 to 200 give a mean step of 40, so the limit is 800: 200 to 1040 steps 840
// and jumps, 200 to 1000 steps exactly 800 and does not.
TEST(PtsJumpGuardTest, StepsAboveTwentyMeanStepsAreJumps) {
  const int64_t none = AV_NOPTS_VALUE;
  const struct {
    const char* what;
    std::vector<int64_t> pts;
    // Index into `pts` of the expected first jump, -1 for none.
    int jump;
  } cases[] = {
      {"step 840 over a mean of 40", {0, 40, 80, 120, 160, 200, 1040}, 6},
      {"step of exactly 20 means", {0, 40, 80, 120, 160, 200, 1000}, -1},
      {"backwards counts too", {2000, 2040, 2080, 2120, 2160, 2200, 1000}, 6},
      {"later packets each against the one before", {0, 40, 80, 120, 160, 200, 240, 1000, 1840}, 8},
      {"packets 2 to 5 are not looked at", {0, 5000, 80, 120, 160, 200, 240}, -1},
      {"timestamps that do not grow", {100, 100, 100, 100, 100, 100, 5000}, -1},
      {"timestamps that fall", {500, 400, 300, 200, 100, 0, 90000}, -1},
      {"no timestamp is skipped", {0, 40, none, 80, 120, 160, 200, none, 1040}, 8},
      {"the far ends of 64 bits",
       {INT64_MIN + 10, INT64_MIN + 20, 0, 0, 0, INT64_MIN + 60, INT64_MAX},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FirstJump(c.pts), c.jump);
  }
}

}  // namespace
