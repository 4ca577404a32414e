// A lock within one process that a thread waits for with a time-out, as an unnamed Win32 mutex
// with WaitForSingleObject, but not re-entrant: its holder must not wait for it again.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace platform {

class TimedMutex {
 public:
  TimedMutex();
  ~TimedMutex();
  TimedMutex(const TimedMutex&) = delete;
  TimedMutex& operator=(const TimedMutex&) = delete;

  // Waits up to `timeout_ms` (INFINITE for no limit) on the monotonic clock: WAIT_OBJECT_0 when
  // the caller now holds it, WAIT_TIMEOUT otherwise.
  uint32_t Wait(uint32_t timeout_ms);
  void Release();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace platform
