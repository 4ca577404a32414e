// A machine-wide named mutex: a process-shared robust pthread mutex in a POSIX shared-memory
// object named after the mutex ("\" becomes "_"), so a holder that dies hands it on abandoned.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex, or opens it when it exists, not owned. Returns ERROR_SUCCESS, or an error
  // number (ERROR_ACCESS_DENIED when an object of that name belongs to another user).
  uint32_t Create(const std::string& name);

  // WAIT_OBJECT_0 (owned), WAIT_ABANDONED (the last owner died holding it; the caller now owns it
  // and it is consistent again), WAIT_TIMEOUT, or WAIT_FAILED (not created).
  uint32_t Wait(uint32_t timeout_ms);

  // Releases ownership taken by Wait. False when the caller does not own it.
  bool Release();

  void Close();
  bool IsOpen() const { return shared_ != nullptr; }

  // The shared-memory object name for a mutex name: "/" + name with "\" replaced by "_".
  static std::string ObjectName(const std::string& name);

 private:
  struct Shared;
  Shared* shared_ = nullptr;
};

}  // namespace platform
