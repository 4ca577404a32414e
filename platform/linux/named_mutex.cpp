// A machine-wide named mutex: a robust, recursive, process-shared pthread mutex in a POSIX
// shared-memory object. The object is made 0600 and an existing one must be ours.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/deadline.h"
#include "platform/linux/tsan_annotations.h"
#include "platform/result.h"

namespace platform {

namespace {

enum : uint32_t { kUninitialised = 0, kInitialising = 1, kReady = 2 };

constexpr int kInitWaitMs = 1000;

void SleepBriefly() {
  timespec ts{0, 1000000};  // 1 ms
  nanosleep(&ts, nullptr);
}

}  // namespace

struct NamedMutex::Shared {
  std::atomic<uint32_t> state;
  pthread_mutex_t mutex;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the state is shared between processes");

NamedMutex::~NamedMutex() { Close(); }

std::string NamedMutex::ObjectName(const std::string& name) {
  std::string object = "/" + name;
  for (size_t i = 1; i < object.size(); ++i) {
    if (object[i] == '\\' || object[i] == '/') object[i] = '_';
  }
  return object;
}

uint32_t NamedMutex::Create(const std::string& name) {
  Close();
  if (name.empty()) return ERROR_INVALID_NAME;
  const std::string object = ObjectName(name);
  int fd = -1;
  bool created = false;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      created = true;
      break;
    }
    if (errno != EEXIST) break;
    fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0 && errno != ENOENT) break;  // ENOENT: removed in between, create it again
  }
  if (fd < 0) return ErrorFromErrno(errno);

  // Another user could have made the object first and would then control the mutex's memory.
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  // Sized and its page reserved at once: an object only sized (ftruncate) would raise SIGBUS at
  // the first write when /dev/shm is full. Reserving what is already there changes nothing, so
  // an opener may do it before the creator.
  if (const int reserve = posix_fallocate(fd, 0, sizeof(Shared)); reserve != 0) {
    close(fd);
    if (created) shm_unlink(object.c_str());
    return ErrorFromErrno(reserve);
  }
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (memory == MAP_FAILED) return ErrorFromErrno(errno);
  auto* shared = static_cast<Shared*>(memory);

  // Whoever finds the memory untouched initialises it (the creator, or an opener when the
  // creator died before it could); everyone else waits for the ready state.
  uint32_t expected = kUninitialised;
  if (shared->state.compare_exchange_strong(expected, kInitialising)) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);  // Win32 mutexes are re-entrant
    const int rc = pthread_mutex_init(&shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
      shared->state.store(kUninitialised, std::memory_order_release);
      munmap(memory, sizeof(Shared));
      return ErrorFromErrno(rc);
    }
    shared->state.store(kReady, std::memory_order_release);
  } else {
    int waited = 0;
    while (shared->state.load(std::memory_order_acquire) != kReady) {
      if (++waited > kInitWaitMs) {
        munmap(memory, sizeof(Shared));
        return ERROR_INVALID_HANDLE;
      }
      SleepBriefly();
    }
  }
  shared_ = shared;
  return ERROR_SUCCESS;
}

uint32_t NamedMutex::Wait(uint32_t timeout_ms) {
  if (shared_ == nullptr) return WAIT_FAILED;
  pthread_mutex_t* mutex = &shared_->mutex;
  int rc;
  if (timeout_ms == INFINITE) {
    rc = pthread_mutex_lock(mutex);
  } else if (timeout_ms == 0) {
    rc = pthread_mutex_trylock(mutex);
    if (rc == EBUSY) rc = ETIMEDOUT;
  } else {
    // The monotonic clock, so a change of the wall clock neither fires nor stretches the wait.
    const timespec deadline = MonotonicDeadline(timeout_ms);
    TsanBeforeTimedLock(mutex);
    rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    TsanAfterTimedLock(mutex, rc == 0 || rc == EOWNERDEAD);
  }
  switch (rc) {
    case 0:
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // Made consistent before anyone unlocks it, or it turns unrecoverable machine-wide.
      pthread_mutex_consistent(mutex);
      return WAIT_ABANDONED;
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      return WAIT_FAILED;
  }
}

bool NamedMutex::Release() {
  if (shared_ == nullptr) return false;
  return pthread_mutex_unlock(&shared_->mutex) == 0;  // EPERM for a thread that is not the owner
}

void NamedMutex::Close() {
  if (shared_ == nullptr) return;
  // The object stays: other processes may hold the name, and it is never larger than a page.
  munmap(shared_, sizeof(Shared));
  shared_ = nullptr;
}

}  // namespace platform
