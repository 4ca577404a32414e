// Event: a flag under a mutex and a condition variable on the monotonic clock.
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/result.h"

namespace platform {

struct Event::State {
  std::mutex mutex;
  std::condition_variable changed;  // libstdc++ waits on the steady clock (pthread_cond_clockwait)
  bool set = false;                 // guarded by mutex
};

Event::Event() : state_(std::make_unique<State>()) {}

Event::~Event() = default;

void Event::Set() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->set = true;
  }
  state_->changed.notify_one();
}

uint32_t Event::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (timeout_ms == INFINITE) {
    state_->changed.wait(lock, [this] { return state_->set; });
  } else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                       [this] { return state_->set; })) {
    return WAIT_TIMEOUT;
  }
  state_->set = false;
  return WAIT_OBJECT_0;
}

}  // namespace platform
