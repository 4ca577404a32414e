// TimedMutex: a process-private pthread mutex, waited for with pthread_mutex_clocklock.
#include "platform/timed_mutex.h"

#include <cerrno>

#include "platform/linux/deadline.h"
#include "platform/linux/tsan_annotations.h"
#include "platform/result.h"

namespace platform {

TimedMutex::TimedMutex() { pthread_mutex_init(&mutex_, nullptr); }

TimedMutex::~TimedMutex() { pthread_mutex_destroy(&mutex_); }

uint32_t TimedMutex::Wait(uint32_t timeout_ms) {
  int rc;
  if (timeout_ms == INFINITE) {
    rc = pthread_mutex_lock(&mutex_);
  } else if (timeout_ms == 0) {
    rc = pthread_mutex_trylock(&mutex_);
  } else {
    // The monotonic clock, so a change of the wall clock neither fires nor stretches the wait.
    const timespec deadline = MonotonicDeadline(timeout_ms);
    TsanBeforeTimedLock(&mutex_);
    rc = pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &deadline);
    TsanAfterTimedLock(&mutex_, rc == 0);
  }
  return rc == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

void TimedMutex::Release() { pthread_mutex_unlock(&mutex_); }

}  // namespace platform
