// The hand-over point of one kind of decoded buffer: free and ready lists under one lock.
#pragma once

#include <deque>

#include "core/auto_lock.h"
#include "core/critical_section.h"
#include "platform/event.h"

// T is VideoBuffer, AudioBuffer or SubtitleBufer. Both lists are first in, first out. The pool
// owns every buffer on its lists; a buffer a thread has taken is that thread's until it puts it
// on a list again. No operation waits and none takes another lock; a buffer that comes free or
// ready sets the event of the thread that may be waiting for one, after the pool's lock is let go.
template <typename T>
class BufferPool {
 public:
  explicit BufferPool(bool overwrite_oldest) : overwrite_oldest_(overwrite_oldest) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  ~BufferPool() {
    AutoLock lock(&lock_);
    for (T* buffer : free_) delete buffer;
    for (T* buffer : ready_) {
      Discard(buffer);
      delete buffer;
    }
    free_.clear();
    ready_.clear();
  }

  // The events of the writer (set when a buffer comes free) and of the reader (set when one
  // comes ready); either may be null. Set before the pool's threads start.
  void SetWakers(platform::Event* writer, platform::Event* reader) {
    writer_ = writer;
    reader_ = reader;
  }

  void PushFree(T* buffer) {
    // A free buffer holds nothing of the decoder's (a decoded frame it referred to).
    if constexpr (requires { buffer->Recycle(); }) buffer->Recycle();
    {
      AutoLock lock(&lock_);
      free_.push_back(buffer);
    }
    if (writer_ != nullptr) writer_->Set();
  }

  void PushReady(T* buffer) {
    {
      AutoLock lock(&lock_);
      ready_.push_back(buffer);
    }
    if (reader_ != nullptr) reader_->Set();
  }

  // The oldest ready buffer, or null.
  T* PopReady() {
    AutoLock lock(&lock_);
    return PopFront(ready_);
  }

  // A free buffer to fill; with none free and overwrite_oldest set, the oldest ready buffer,
  // whose contents are then lost unread; otherwise null.
  T* GetWritable() {
    AutoLock lock(&lock_);
    if (T* buffer = PopFront(free_)) return buffer;
    if (!overwrite_oldest_) return nullptr;
    T* buffer = PopFront(ready_);
    if (buffer) Discard(buffer);
    return buffer;
  }

  // Everything decoded and not yet taken goes back to the free list, oldest first.
  void Clear() {
    {
      AutoLock lock(&lock_);
      for (T* buffer : ready_) {
        Discard(buffer);
        if constexpr (requires { buffer->Recycle(); }) buffer->Recycle();
        free_.push_back(buffer);
      }
      ready_.clear();
    }
    if (writer_ != nullptr) writer_->Set();
  }

  size_t FreeCount() {
    AutoLock lock(&lock_);
    return free_.size();
  }
  size_t ReadyCount() {
    AutoLock lock(&lock_);
    return ready_.size();
  }

 private:
  static T* PopFront(std::deque<T*>& list) {
    if (list.empty()) return nullptr;
    T* buffer = list.front();
    list.pop_front();
    return buffer;
  }

  // A buffer dropped unread may own what only its reader would free (a stored subtitle).
  static void Discard(T* buffer) {
    if constexpr (requires { buffer->ReleaseContents(); }) buffer->ReleaseContents();
  }

  CriticalSection lock_;
  std::deque<T*> ready_;  // guarded by lock_
  std::deque<T*> free_;   // guarded by lock_
  const bool overwrite_oldest_;
  platform::Event* writer_ = nullptr;
  platform::Event* reader_ = nullptr;
};
