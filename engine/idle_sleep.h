// The engine threads' idle poll: every thread polls its inputs, and a pass that finds nothing to
// do sleeps once in 22 such passes, so new work is picked up within a few milliseconds without
// spinning.
#pragma once

#include <cstdint>

#include "platform/time.h"

// Counts one idle pass in `*idle_passes`; sleeps `sleep_ms` on the 22nd and starts counting
// again. True when it slept.
inline bool SleepAfterIdlePass(int32_t* idle_passes, uint32_t sleep_ms) {
  if (*idle_passes > 20) {
    platform::Sleep(sleep_ms);
    *idle_passes = 0;
    return true;
  }
  ++*idle_passes;
  return false;
}
