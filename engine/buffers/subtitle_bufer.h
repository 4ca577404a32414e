// One decoded subtitle held for the subtitle render thread: the bytes of one SubtitleFrame.
#pragma once

#include <cstdint>

#include "orvel/decoder_buffers.h"

class SubtitleBufer final : public IDecoderSubtitleBuffer {
 public:
  SubtitleBufer();
  ~SubtitleBufer();
  SubtitleBufer(const SubtitleBufer&) = delete;
  SubtitleBufer& operator=(const SubtitleBufer&) = delete;

  // IDecoderSubtitleBuffer
  uint32_t GetSerial() override { return serial_; }
  int64_t GetPts() override { return pts_; }
  uint8_t* GetData() override { return data_; }
  uint32_t GetSize() override { return size_; }

  void Fill(const uint8_t* data, uint32_t size, int64_t pts, uint32_t duration);
  uint32_t duration() const { return duration_; }
  bool EnsureCapacity(uint32_t size);

  // Frees the subtitle a filled buffer still owns and empties it. Its pool calls this for a
  // buffer discarded unread (a seek's Clear, the pool's end), since no reader will free it.
  void ReleaseContents();

 private:
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  int32_t capacity_ = 0;
  uint32_t serial_;
  int64_t pts_ = 0;
  uint32_t duration_ = 0;
};
