// The video render thread's frame pacing: waits that track the presentation times at any frame
// rate and speed, the 40 ms wait kept for discontinuities, and the nudge towards the audio clock.
#include "engine/player/player_frame_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Frame {
  int64_t pts;
  int64_t audio_clock = 0;
  int32_t overhead_ms = 0;  // time the pass spends outside its sleep before this frame
};

struct Case {
  const char* name;
  int32_t speed;
  std::vector<Frame> frames;
  int32_t expected_last_sleep;
};

// Feeds the frames as the render thread would: the clock advances by each sleep plus the
// overhead, the video clock is the previous frame's scaled time.
int32_t LastSleep(const Case& c) {
  PlayerFramePacer pacer;
  uint32_t now = 1000;
  int64_t video_clock = 0;
  int32_t sleep = -1;
  for (const Frame& frame : c.frames) {
    now += static_cast<uint32_t>(frame.overhead_ms);
    const int64_t spts = frame.pts * 100 / c.speed;
    const PlayerFramePacer::Wait wait =
        pacer.Next(frame.pts, spts, video_clock, frame.audio_clock, now, c.speed);
    sleep = wait.sleep_ms;
    now += static_cast<uint32_t>(sleep);
    video_clock = spts;
  }
  return sleep;
}

TEST(PlayerFramePacerTest, WaitsTrackPresentationTimes) {
  const Case cases[] = {
      {"first frame is not paced", 100, {{500}}, 0},
      {"a stream still at time 0 is not paced", 100, {{0}, {40}}, 0},
      {"25 fps", 100, {{1000}, {1040}, {1080}}, 40},
      {"time outside the sleep is taken off", 100, {{1000}, {1040}, {1080, 0, 7}}, 33},
      {"speed 200 halves the wait", 200, {{1000}, {1040}, {1080}}, 20},
      {"speed 50 doubles it, beyond 50 ms", 50, {{1000}, {1040}, {1080}}, 80},
      {"10 fps waits the real 100 ms", 100, {{1000}, {1100}, {1200}}, 100},
      {"5 fps at speed 50 waits 400 ms", 50, {{1000}, {1200}, {1400}}, 400},
      {"a step backwards is a discontinuity", 100, {{1000}, {1040}, {500}}, 40},
      {"a jump past four intervals is one", 100, {{1000}, {1040}, {1080}, {3000}}, 40},
      {"four intervals are not", 100, {{1000}, {1040}, {1200}}, 160},
      {"after a jump the stream paces again", 100, {{1000}, {1040}, {3000}, {3040}}, 40},
      {"unknown interval: a step above 1 s is a jump", 100, {{1000}, {2500}}, 40},
      {"1 fps waits its second", 100, {{1000}, {2000}, {3000}}, 1000},
      {"repeated long jumps stay jumps", 100, {{1000}, {1040}, {8000}, {15000}}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastSleep(c), c.expected_last_sleep);
  }
}

TEST(PlayerFramePacerTest, NudgesTowardsTheAudioClock) {
  // The previous frame's clock is 1040 when the third frame is paced.
  const Case cases[] = {
      {"video 50 ms ahead waits longer", 100, {{1000}, {1040}, {1080, 990}}, 50},
      {"video 49 ms ahead is left alone", 100, {{1000}, {1040}, {1080, 991}}, 40},
      {"video 50 ms behind waits less", 100, {{1000}, {1040}, {1080, 1090}}, 30},
      {"no audio clock, no nudge", 100, {{1000}, {1040}, {1080, 0}}, 40},
      {"a nudge never makes a negative wait", 100, {{1000}, {1040}, {1080, 1200, 35}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastSleep(c), c.expected_last_sleep);
  }
}

TEST(PlayerFramePacerTest, SpeedChangeGivesOneDiscontinuityThenPaces) {
  PlayerFramePacer pacer;
  uint32_t now = 0;
  int64_t video_clock = 0;
  auto pace = [&](int64_t pts, int32_t speed) {
    const int64_t spts = pts * 100 / speed;
    const int32_t sleep = pacer.Next(pts, spts, video_clock, 0, now, speed).sleep_ms;
    now += static_cast<uint32_t>(sleep);
    video_clock = spts;
    return sleep;
  };
  pace(1000, 100);
  EXPECT_EQ(pace(1040, 100), 40);
  // From 100 % to 25 %: the scaled times jump once, then 40 ms frames take 160 ms each.
  EXPECT_EQ(pace(1080, 25), PlayerFramePacer::kDiscontinuityWaitMs);
  EXPECT_EQ(pace(1120, 25), 160);
  EXPECT_EQ(pace(1160, 25), 160);
}

}  // namespace
