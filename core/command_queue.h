// A locked first-in-first-out queue of owned pointers that producer threads fill and one
// consumer thread polls.
#pragma once

#include <vector>

#include "core/auto_lock.h"
#include "core/critical_section.h"

template <typename T>
class CommandQueue {
 public:
  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Commands still queued are deleted unexecuted. The owner stops the consumer first.
  ~CommandQueue() {
    AutoLock lock(&lock_);
    for (T* item : items_) delete item;
    items_.clear();
  }

  // Appends `item` at the back; from then on the queue owns it.
  void Push(T* item) {
    AutoLock lock(&lock_);
    try {
      items_.push_back(item);
    } catch (...) {
      delete item;  // the queue took ownership even though it could not keep the item
      throw;
    }
  }

  // Removes and returns the oldest item, which then belongs to the caller; null when the queue is
  // empty. Never waits.
  T* Pop() {
    AutoLock lock(&lock_);
    if (items_.empty()) return nullptr;
    T* item = items_.front();
    items_.erase(items_.begin());
    return item;
  }

 private:
  CriticalSection lock_;
  std::vector<T*> items_;  // oldest first
};
