// A machine-wide named auto-reset event used as a lock between processes: a POSIX named
// semaphore "/NAME" whose value 1 means signalled.
#pragma once

#include <cstdint>
#include <string>

#include "platform/named_mutex.h"

namespace platform {

class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Creates the event, or opens it when it exists (its state then stays as it is). A new event
  // starts signalled when `initially_signalled`. Returns ERROR_SUCCESS or an error number
  // (ERROR_ACCESS_DENIED when an event of that name belongs to another user).
  uint32_t Create(const std::string& name, bool initially_signalled);

  // Opens an existing event: ERROR_FILE_NOT_FOUND when there is none.
  uint32_t Open(const std::string& name);

  // Waits for the signalled state and resets it (auto-reset): WAIT_OBJECT_0, WAIT_TIMEOUT, or
  // WAIT_FAILED when not open.
  uint32_t Wait(uint32_t timeout_ms);

  // Signals the event; an event already signalled stays signalled once, also when several
  // threads or processes set it at the same moment (the check and the post are done under a
  // small named mutex, NAME + "_set"). False when not open.
  bool Set();

  // Closes this process's handle; the creator also removes the name.
  void Close();
  // Removes the name of an event (and of its guard) now; handles already open stay valid. For an
  // exit path that cannot close the objects still in use by other threads.
  static void Remove(const std::string& name);
  bool IsOpen() const;
  const std::string& Name() const { return name_; }

 private:
  void* sem_ = nullptr;  // sem_t*
  std::string name_;
  bool creator_ = false;
  NamedMutex set_guard_;
};

}  // namespace platform
