// Threads over pthreads: the new thread publishes its id before Start returns, joins wait on the
// monotonic clock, and a thread closed while it runs is detached.
#include "platform/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/result.h"

namespace platform {

uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) return;
  // The kernel keeps 15 bytes and refuses longer names outright, so cut them first.
  char cut[16];
  const size_t length = strnlen(name, sizeof(cut) - 1);
  std::memcpy(cut, name, length);
  cut[length] = '\0';
  pthread_setname_np(pthread_self(), cut);
}

struct Thread::State {
  Procedure procedure = nullptr;
  void* arg = nullptr;
  char name[16] = {};
  pthread_t handle{};

  std::mutex mutex;
  std::condition_variable changed;  // libstdc++ waits on the steady clock (pthread_cond_clockwait)
  uint32_t id = 0;
  bool id_published = false;
  bool ended = false;
  uint32_t exit_code = 0;
  bool reaped = false;  // joined or detached: the pthread handle is no longer ours
};

Thread::Thread() = default;

Thread::~Thread() { Close(); }

bool Thread::Start(Procedure procedure, void* arg, const char* name) {
  if (state_ || procedure == nullptr) return false;
  auto state = std::make_shared<State>();
  state->procedure = procedure;
  state->arg = arg;
  if (name != nullptr) std::strncpy(state->name, name, sizeof(state->name) - 1);
  // The thread owns a reference of its state, so a Thread closed early leaves it valid.
  auto* held = new std::shared_ptr<State>(state);
  auto thread_main = [](void* raw) -> void* {
    auto* held = static_cast<std::shared_ptr<State>*>(raw);
    std::shared_ptr<State> state = std::move(*held);
    delete held;
    SetCurrentThreadName(state->name);
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->id = CurrentThreadId();
      state->id_published = true;
    }
    state->changed.notify_all();
    const uint32_t code = state->procedure(state->arg);
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->exit_code = code;
      state->ended = true;
    }
    state->changed.notify_all();
    return nullptr;
  };
  if (pthread_create(&state->handle, nullptr, thread_main, held) != 0) {
    delete held;
    return false;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  state->changed.wait(lock, [&] { return state->id_published; });
  lock.unlock();
  state_ = std::move(state);
  return true;
}

uint32_t Thread::Join(uint32_t timeout_ms) {
  if (!state_) return WAIT_FAILED;
  State& state = *state_;
  std::unique_lock<std::mutex> lock(state.mutex);
  if (timeout_ms == INFINITE) {
    state.changed.wait(lock, [&] { return state.ended; });
  } else if (!state.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                     [&] { return state.ended; })) {
    return WAIT_TIMEOUT;
  }
  if (!state.reaped) {
    // The procedure has returned; the thread is only unwinding, so this join is short.
    state.reaped = true;
    lock.unlock();
    pthread_join(state.handle, nullptr);
  }
  return WAIT_OBJECT_0;
}

bool Thread::GetExitCode(uint32_t* code) const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->ended) return false;
  if (code != nullptr) *code = state_->exit_code;
  return true;
}

void Thread::Close() {
  if (!state_) return;
  State& state = *state_;
  std::unique_lock<std::mutex> lock(state.mutex);
  if (!state.reaped) {
    state.reaped = true;
    const bool ended = state.ended;
    lock.unlock();
    if (ended) {
      pthread_join(state.handle, nullptr);
    } else {
      pthread_detach(state.handle);
    }
  } else {
    lock.unlock();
  }
  state_.reset();
}

bool Thread::IsStarted() const { return state_ != nullptr; }

uint32_t Thread::Id() const { return state_ ? state_->id : 0; }

}  // namespace platform
