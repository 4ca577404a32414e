// A named auto-reset event as a POSIX named semaphore whose value 1 means signalled. Set posts
// only when the value is 0, under a small named mutex, so two Sets racing (in one process or
// two) cannot both post and leave the value at 2, which would let two waiters through.
#include "platform/named_event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/deadline.h"
#include "platform/linux/tsan_annotations.h"
#include "platform/result.h"

namespace platform {

namespace {

constexpr uint32_t kSetGuardWaitMs = 5000;

std::string GuardName(const std::string& name) { return name + "_set"; }

// glibc keeps a named semaphore "/NAME" as the file /dev/shm/sem.NAME.
bool OwnedByUs(const std::string& object) {
  struct stat st {};
  return stat(("/dev/shm/sem." + object.substr(1)).c_str(), &st) == 0 && st.st_uid == geteuid();
}

}  // namespace

NamedEvent::~NamedEvent() { Close(); }

uint32_t NamedEvent::Create(const std::string& name, bool initially_signalled) {
  Close();
  if (name.empty()) return ERROR_INVALID_NAME;
  const std::string object = NamedMutex::ObjectName(name);
  sem_t* sem = SEM_FAILED;
  bool created = false;
  for (int attempt = 0; attempt < 100 && sem == SEM_FAILED; ++attempt) {
    // glibc builds the semaphore in a temporary file and links it into place, so an opener
    // never sees one half made.
    sem = sem_open(object.c_str(), O_CREAT | O_EXCL, 0600, initially_signalled ? 1u : 0u);
    if (sem != SEM_FAILED) {
      created = true;
      break;
    }
    if (errno != EEXIST) break;
    sem = sem_open(object.c_str(), 0);
    if (sem == SEM_FAILED && errno != ENOENT) break;  // ENOENT: removed in between
  }
  if (sem == SEM_FAILED) return ErrorFromErrno(errno);
  if (!created && !OwnedByUs(object)) {
    sem_close(sem);
    return ERROR_ACCESS_DENIED;
  }
  const uint32_t guard = set_guard_.Create(GuardName(name));
  if (guard != ERROR_SUCCESS) {
    sem_close(sem);
    if (created) sem_unlink(object.c_str());
    return guard;
  }
  sem_ = sem;
  name_ = name;
  creator_ = created;
  return ERROR_SUCCESS;
}

uint32_t NamedEvent::Open(const std::string& name) {
  Close();
  if (name.empty()) return ERROR_INVALID_NAME;
  const std::string object = NamedMutex::ObjectName(name);
  sem_t* sem = sem_open(object.c_str(), 0);
  if (sem == SEM_FAILED) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
  if (!OwnedByUs(object)) {
    sem_close(sem);
    return ERROR_ACCESS_DENIED;
  }
  const uint32_t guard = set_guard_.Create(GuardName(name));
  if (guard != ERROR_SUCCESS) {
    sem_close(sem);
    return guard;
  }
  sem_ = sem;
  name_ = name;
  creator_ = false;
  return ERROR_SUCCESS;
}

uint32_t NamedEvent::Wait(uint32_t timeout_ms) {
  if (sem_ == nullptr) return WAIT_FAILED;
  auto* sem = static_cast<sem_t*>(sem_);
  int rc;
  if (timeout_ms == INFINITE) {
    do {
      rc = sem_wait(sem);
    } while (rc != 0 && errno == EINTR);
  } else if (timeout_ms == 0) {
    rc = sem_trywait(sem);
    if (rc != 0 && errno == EAGAIN) return WAIT_TIMEOUT;
  } else {
    const timespec deadline = MonotonicDeadline(timeout_ms);
    do {
      rc = sem_clockwait(sem, CLOCK_MONOTONIC, &deadline);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == ETIMEDOUT) return WAIT_TIMEOUT;
    if (rc == 0) TsanAcquired(sem);
  }
  return rc == 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
}

bool NamedEvent::Set() {
  if (sem_ == nullptr) return false;
  auto* sem = static_cast<sem_t*>(sem_);
  const uint32_t guard = set_guard_.Wait(kSetGuardWaitMs);
  if (guard != WAIT_OBJECT_0 && guard != WAIT_ABANDONED) return false;
  // Waiters only ever lower the value, so a 0 read here stays at most 0 until the post.
  int value = 0;
  bool ok = sem_getvalue(sem, &value) == 0;
  if (ok && value <= 0) ok = sem_post(sem) == 0;
  set_guard_.Release();
  return ok;
}

void NamedEvent::Remove(const std::string& name) {
  if (name.empty()) return;
  sem_unlink(NamedMutex::ObjectName(name).c_str());
  shm_unlink(NamedMutex::ObjectName(GuardName(name)).c_str());
}

void NamedEvent::Close() {
  if (sem_ == nullptr) return;
  sem_close(static_cast<sem_t*>(sem_));
  set_guard_.Close();
  if (creator_) {
    sem_unlink(NamedMutex::ObjectName(name_).c_str());
    shm_unlink(NamedMutex::ObjectName(GuardName(name_)).c_str());
  }
  sem_ = nullptr;
  name_.clear();
  creator_ = false;
}

bool NamedEvent::IsOpen() const { return sem_ != nullptr; }

}  // namespace platform
