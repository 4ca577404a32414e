// Child processes for tests: the test binary runs itself again in a named role, so a test can put
// real work into a second process (hold a lock and die, talk over a pipe, ...).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvel_test {

// The body of a role: gets the arguments given to ChildProcess::Start; its result is the exit code.
using ChildMain = int (*)(const std::vector<std::string>& args);

// Registers a role at static initialisation. When this process was started for that role, the
// role runs right there and the process ends with its result (_exit: no test runs in it).
class ChildRole {
 public:
  ChildRole(const char* name, ChildMain main);
};

// Defines a role: ORVEL_CHILD_ROLE(HoldMutex) { ... return 0; }, started with
// child.Start("HoldMutex", {...}). `args` holds the arguments.
#define ORVEL_CHILD_ROLE(role)                                                     \
  static int role##_ChildMain(const std::vector<std::string>& args);               \
  static const ::orvel_test::ChildRole role##_child_role(#role, role##_ChildMain); \
  static int role##_ChildMain([[maybe_unused]] const std::vector<std::string>& args)

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills and reaps a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts this test binary again in `role`. False when it cannot be started.
  bool Start(const std::string& role, const std::vector<std::string>& args = {});

  // Waits up to `timeout_ms` for the child to end. True when it ended: `*exit_code` is its exit
  // code, or 128 + the signal that ended it.
  bool Wait(int timeout_ms, int* exit_code);

  void Kill(int signal_number = 9);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits until `condition()` holds, polling, at most `timeout_ms`. For conditions set by another
// process or thread; the deadline is generous so a busy machine does not fail a test.
template <typename Condition>
bool WaitFor(Condition condition, int timeout_ms = 20000);

// A unique name for system objects (shared memory, pipes, ...) of one test: prefix + pid + count.
std::string UniqueName(const std::string& prefix);

// Milliseconds of the monotonic clock, for deadlines in tests.
long long MonotonicMs();

void SleepMs(int ms);

template <typename Condition>
bool WaitFor(Condition condition, int timeout_ms) {
  const long long deadline = MonotonicMs() + timeout_ms;
  while (!condition()) {
    if (MonotonicMs() > deadline) return false;
    SleepMs(2);
  }
  return true;
}

}  // namespace orvel_test
