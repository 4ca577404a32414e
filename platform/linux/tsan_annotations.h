// ThreadSanitizer's view of the two timed waits it does not intercept (pthread_mutex_clocklock,
// sem_clockwait): without these, it misses the lock they take and reports the unlock, or the
// ordering they give, as faults. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

// Around a timed lock of a pthread mutex (modelled as a try-lock, which it is to a deadlock check).
inline void TsanBeforeTimedLock([[maybe_unused]] void* mutex) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
#endif
}
inline void TsanAfterTimedLock([[maybe_unused]] void* mutex, [[maybe_unused]] bool locked) {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_post_lock(
      mutex, locked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
      0);
#endif
}

// After a timed wait took a semaphore: what was done before the post it took is visible.
inline void TsanAcquired([[maybe_unused]] void* semaphore) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(semaphore);
#endif
}

}  // namespace platform
