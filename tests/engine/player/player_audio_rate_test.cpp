// Resampling rates for the speed that lose no frames across blocks, and the clock pacing that
// stands in for a missing wave device.
#include "engine/player/player_audio_rate.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/player/player_audio_pacer.h"

namespace {

// What IDecoderAudioBuffer::Resample makes of a block: frames x rate / block rate, truncated.
uint64_t ResampledFrames(uint32_t in_frames, uint32_t in_rate, uint32_t rate) {
  return uint64_t{in_frames} * rate / in_rate;
}

TEST(PlayerAudioRateTest, BlocksTogetherComeOutAtTheRate) {
  struct Case {
    uint32_t in_frames, in_rate, out_rate;
  };
  const Case cases[] = {
      {1024, 48000, 44100},  // AAC at 48 kHz to the device: 940.8 frames a block
      {1024, 44100, 22050},  // speed 200
      {1024, 44100, 88200},  // speed 50
      {1152, 32000, 29400},  // an odd pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate);
    PlayerAudioRate rate;
    uint64_t out = 0;
    const int blocks = 10000;
    for (int i = 0; i < blocks; ++i) {
      out += ResampledFrames(c.in_frames, c.in_rate,
                             rate.ForBlock(c.in_frames, c.in_rate, c.out_rate));
    }
    const uint64_t exact = uint64_t{c.in_frames} * blocks * c.out_rate / c.in_rate;
    EXPECT_LE(out, exact);
    EXPECT_GE(out + 1, exact);
  }
}

TEST(PlayerAudioRateTest, EqualOrUnknownRatesPassTheRateThrough) {
  PlayerAudioRate rate;
  EXPECT_EQ(rate.ForBlock(1024, 44100, 44100), 44100u);
  EXPECT_EQ(rate.ForBlock(1024, 0, 44100), 44100u);
  EXPECT_EQ(rate.ForBlock(0, 48000, 44100), 44100u);
}

TEST(PlayerAudioPacerTest, KeepsAtMostTheRingAhead) {
  PlayerAudioPacer pacer(100000);
  int64_t now = 1000000;
  // Five 20 ms blocks fill the ring without waiting; the sixth waits for one to play out.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pacer.Write(20000, now), 0);
  EXPECT_EQ(pacer.Write(20000, now), 20000);
  now += 20000;
  EXPECT_EQ(pacer.Write(20000, now), 20000);
  // A device that ran dry starts again from now.
  now += 1000000;
  EXPECT_EQ(pacer.Write(20000, now), 0);
  pacer.Reset();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pacer.Write(20000, now), 0);
}

// What is left to play is what a thread without a block waits for: once it has passed, the
// pacer has played out.
TEST(PlayerAudioPacerTest, TellsHowLongUntilItHasPlayedOut) {
  PlayerAudioPacer pacer(100000);
  const int64_t now = 1000000;
  EXPECT_TRUE(pacer.PlayedOut(now));
  EXPECT_EQ(pacer.LeftToPlay(now), 0);
  for (int i = 0; i < 3; ++i) pacer.Write(20000, now);
  const struct { int64_t at, left; } cases[] = {{0, 60000}, {59999, 1}, {60000, 0}, {90000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(pacer.LeftToPlay(now + c.at), c.left);
    EXPECT_EQ(pacer.PlayedOut(now + c.at), c.left == 0);
  }
  pacer.Reset();
  EXPECT_EQ(pacer.LeftToPlay(now), 0);
}

}  // namespace
