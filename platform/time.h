// Clocks and sleeping: the millisecond clock (timeGetTime), Sleep and the local time.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock as a 32-bit count that wraps; take differences as u32.
uint32_t TimeGetTime();

// Microseconds of the monotonic clock.
int64_t MonotonicMicros();

void Sleep(uint32_t ms);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();

}  // namespace platform
