// The one scaling of times and rates by the playback speed, shared by the render threads and the
// rules they feed, so that the clocks they compare are scaled alike.
#pragma once

#include <cstdint>

// `value` at `speed` percent: a time of `value` ms at normal speed lasts value x 100 / speed ms
// (the quotient truncated toward zero, as every clock of the engine takes it), and a rate that
// plays `value` samples a second at normal speed becomes value x 100 / speed. A speed of 0, which
// the Player never passes on, leaves the value as it is rather than dividing by zero.
constexpr int64_t ScaleBySpeed(int64_t value, int32_t speed) {
  return speed == 100 || speed == 0 ? value : value * 100 / speed;
}
