// The scoped lock with which every lock of the engine is taken.
#pragma once

#include "core/critical_section.h"

// Enters the section when constructed and leaves it when destroyed, also when the scope is left
// by an exception.
class AutoLock {
 public:
  explicit AutoLock(CriticalSection* section) : section_(section) { section_->Enter(); }
  ~AutoLock() { section_->Leave(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CriticalSection* section_;
};
