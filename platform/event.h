// An auto-reset event within one process, as an unnamed Win32 event behaves: any thread sets it,
// one waiter takes it (with a time-out), and a set with nobody waiting is kept until a wait.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event (setting a set event changes nothing) and wakes a waiter.
  void Set();
  // Waits up to `timeout_ms` (INFINITE for no limit) on the monotonic clock for the event and
  // resets it: WAIT_OBJECT_0 when it was set, WAIT_TIMEOUT otherwise.
  uint32_t Wait(uint32_t timeout_ms);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
