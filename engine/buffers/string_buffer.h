// One notification text, owned by the object and deleted by IDecoderStringBuffer::Release; and
// the queue of texts waiting for the host's GetNotify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "core/critical_section.h"
#include "orvel/decoder_buffers.h"

class StringBuffer final : public IDecoderStringBuffer {
 public:
  // `seek`: the number of the seek the text belongs to, kept beside the text (the Decoder's end
  // reports), 0 for any other.
  explicit StringBuffer(const char* text, uint32_t seek = 0)
      : text_(text ? text : ""), seek_(seek) {}
  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;

  const char* GetText() override { return text_.c_str(); }
  void Release() override { delete this; }

  uint32_t seek() const { return seek_; }

 private:
  ~StringBuffer() = default;

  const std::string text_;
  const uint32_t seek_;
};

// The notifications waiting for the host, oldest first; any thread. The lock is never held
// across a trace line (the log waits on a machine-wide mutex) nor across a Release: the caller
// traces and releases what it takes out.
class NotifyQueue {
 public:
  explicit NotifyQueue(size_t limit) : limit_(limit) {}
  NotifyQueue(const NotifyQueue&) = delete;
  NotifyQueue& operator=(const NotifyQueue&) = delete;
  // Texts nobody took are released.
  ~NotifyQueue() {
    for (IDecoderStringBuffer* text : texts_) text->Release();
  }

  // Adds `text` at the end. When more than the limit were waiting, the oldest is taken out and
  // returned, for the caller to release; otherwise null.
  IDecoderStringBuffer* Push(IDecoderStringBuffer* text) {
    IDecoderStringBuffer* oldest = nullptr;
    AutoLock lock(&lock_);
    if (texts_.size() > limit_) {
      oldest = texts_.front();
      texts_.pop_front();
    }
    texts_.push_back(text);
    return oldest;
  }

  // The oldest text, now the caller's; null when none waits.
  IDecoderStringBuffer* Pop() {
    AutoLock lock(&lock_);
    if (texts_.empty()) return nullptr;
    IDecoderStringBuffer* text = texts_.front();
    texts_.pop_front();
    return text;
  }

 private:
  CriticalSection lock_;
  std::deque<IDecoderStringBuffer*> texts_;  // guarded by lock_
  const size_t limit_;
};
