// SubtitleBufer: grow-only memory holding one SubtitleFrame record.
#include "engine/buffers/subtitle_bufer.h"

#include <cstring>
#include <new>

#include "engine/buffers/buffer_serial.h"
#include "engine/buffers/subtitle_frame.h"

// Keeps a reusable byte block for one subtitle record: Fill sizes it through EnsureCapacity and
// copies the bytes in, and size_ tells ReleaseContents whether a record is there to free.
SubtitleBufer::SubtitleBufer() : serial_(NextBufferSerial()) {}

SubtitleBufer::~SubtitleBufer() { delete[] data_; }

bool SubtitleBufer::EnsureCapacity(uint32_t size) {
  if (size > INT32_MAX) return false;
  // Growing discards the old bytes, which suits Fill: it overwrites them anyway.
  if (data_ != nullptr && capacity_ < static_cast<int32_t>(size)) {
    delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
  }
  if (data_ == nullptr) {
    data_ = new (std::nothrow) uint8_t[size];
    if (data_ == nullptr) return false;
    capacity_ = static_cast<int32_t>(size);
  }
  return true;
}

void SubtitleBufer::Fill(const uint8_t* data, uint32_t size, int64_t pts, uint32_t duration) {
  if (EnsureCapacity(size)) {
    std::memcpy(data_, data, size);
    size_ = size;
  } else {
    size_ = 0;
  }
  pts_ = pts;
  duration_ = duration;
}

void SubtitleBufer::ReleaseContents() {
  if (data_ != nullptr && size_ == sizeof(SubtitleFrame)) {
    SubtitleFrame frame;
    std::memcpy(static_cast<void*>(&frame), data_, sizeof(frame));
    frame.Free();
  }
  // Without this a second call would free the same rectangles again, since data_ still holds their
  // pointers.
  size_ = 0;
}
