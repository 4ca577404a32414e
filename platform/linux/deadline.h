// The absolute monotonic-clock time `ms` milliseconds from now, for the timed waits of the layer:
// an absolute deadline lets a wait that a signal interrupts resume without stretching.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform {

inline timespec MonotonicDeadline(uint32_t ms) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace platform
