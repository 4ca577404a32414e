// Threads: start with a procedure and argument, timed join, exit code, thread ids and names.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// The id of the calling thread as the system numbers it (gettid), the number the trace log prints.
uint32_t CurrentThreadId();

// Names the calling thread (at most 15 bytes are kept), so top -H, gdb and sanitizers say which
// loop is which.
void SetCurrentThreadName(const char* name);

// One started thread. Closing (or destroying) a Thread whose procedure still runs leaves the
// thread to end alone (it is detached); its exit code is then lost.
class Thread {
 public:
  using Procedure = uint32_t (*)(void* arg);

  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `procedure(arg)` on a new thread named `name`. Returns false when the thread cannot be
  // made (or one is already held). On success Id() is the new thread's id at once, as
  // CreateThread reports it.
  bool Start(Procedure procedure, void* arg, const char* name);

  // Waits up to `timeout_ms` (INFINITE for no limit) for the thread to end: WAIT_OBJECT_0 once it
  // has ended (also on every later call), WAIT_TIMEOUT when it still runs, WAIT_FAILED when no
  // thread is held.
  uint32_t Join(uint32_t timeout_ms);

  // True once the procedure has returned; its result is then in `*code`.
  bool GetExitCode(uint32_t* code) const;

  // Releases the thread: joined already, or left to end alone.
  void Close();

  bool IsStarted() const;
  uint32_t Id() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
