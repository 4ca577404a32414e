// The millisecond clock, Sleep and the local time.
#include "platform/time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace platform {
namespace {

TEST(TimeTest, SleepAdvancesBothClocksAtLeastByItsLength) {
  const uint32_t start_ms = TimeGetTime();
  const int64_t start_us = MonotonicMicros();
  Sleep(30);
  // The difference is cut back to 32 bits, so it holds across a wrap: from FFFFFFF0 to 00000010 is
  // 32 ms.
  EXPECT_GE(static_cast<uint32_t>(TimeGetTime() - start_ms), 30u);
  EXPECT_GE(MonotonicMicros() - start_us, 30000);
}

TEST(TimeTest, MillisecondClockIsTheMonotonicClockCutTo32Bits) {
  // The clock under test is read between two readings of the microsecond clock, so its value must
  // lie within them. Whole milliseconds are compared, since the division drops the rest.
  const int64_t before = MonotonicMicros() / 1000;
  const uint32_t now = TimeGetTime();
  const int64_t after = MonotonicMicros() / 1000;
  EXPECT_GE(now, static_cast<uint32_t>(before));
  EXPECT_LE(static_cast<uint32_t>(now - static_cast<uint32_t>(before)),
            static_cast<uint32_t>(after - before));
}

TEST(TimeTest, LocalTimeMatchesTheSystemsLocalTime) {
  // Read first, so the local time under test cannot be the earlier of the two.
  const time_t before = time(nullptr);
  const LocalTime t = GetLocalTime();
  tm expected{};
  localtime_r(&before, &expected);
  EXPECT_EQ(t.year, expected.tm_year + 1900);
  EXPECT_EQ(t.month, expected.tm_mon + 1);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_GE(t.millisecond, 0);
  EXPECT_LE(t.millisecond, 999);
  // Up to a second may pass between the two readings.
  const int expected_seconds = expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec;
  const int seconds = t.hour * 3600 + t.minute * 60 + t.second;
  // The remainder handles midnight: 23:59:59 is 86399, and one second later is 0, not 86400.
  EXPECT_TRUE(seconds == expected_seconds || seconds == (expected_seconds + 1) % 86400)
      << seconds << " vs " << expected_seconds;
}

}  // namespace
}  // namespace platform
