// Times and rates scaled by the playback speed: truncated toward zero, unchanged at 100 % and at
// a speed of 0.
#include "engine/player/player_speed.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Runs a table of values and speeds through ScaleBySpeed and compares each result with value * 100
// / speed, using the same arithmetic for media times and device sample rates.
TEST(PlayerSpeedTest, ScalesByHundredOverTheSpeed) {
  struct Case {
    const char* name;
    int64_t value;
    int32_t speed;
    int64_t expected;
  };
  // 1001 at speed 300 is 100100 / 300 = 333.67, so 333; the negative twin tells truncation from
  // flooring, which would give -334. The 1 << 50 row needs a 64-bit product.
  const Case cases[] = {
      {"normal speed leaves a time", 12345, 100, 12345},
      {"speed 200 halves a time", 1000, 200, 500},
      {"speed 50 doubles it", 1000, 50, 2000},
      {"speed 25 makes it four times as long", 40, 25, 160},
      {"the quotient is truncated", 1001, 300, 333},
      {"toward zero for a negative time", -1001, 300, -333},
      {"the device rate at speed 200", 44100, 200, 22050},
      {"the device rate at speed 50", 44100, 50, 88200},
      {"the device rate at speed 1", 44100, 1, 4410000},
      {"the device rate at speed 130, truncated", 44100, 130, 33923},
      {"the largest speed makes time stand still", 1000, INT32_MAX, 0},
      {"a long time at speed 1 stays exact", int64_t{1} << 50, 1, int64_t{100} << 50},
      {"a speed of 0 leaves the value", 1000, 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A mismatch does not end the loop, so the remaining rows still run, and the trace names the
    // failing one.
    EXPECT_EQ(ScaleBySpeed(c.value, c.speed), c.expected);
  }
}

}  // namespace
