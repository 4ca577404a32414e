// One block of decoded audio: interleaved signed 16-bit stereo PCM, 4 bytes a frame.
#pragma once

#include <cstdint>

#include "orvel/decoder_buffers.h"

class AudioBuffer final : public IDecoderAudioBuffer {
 public:
  AudioBuffer();
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // IDecoderAudioBuffer
  uint32_t GetSerial() override { return serial_; }
  int64_t GetPts() override { return pts_; }
  uint8_t* GetData() override { return data_; }
  uint32_t GetSize() override { return size_; }
  void ApplyVolume(uint32_t percent) override;
  void Resample(uint32_t rate) override;

  // Copies `size` bytes in; the size becomes 0 when no memory could be had.
  void Fill(const uint8_t* data, uint32_t size, int64_t pts, uint32_t rate);
  uint32_t rate() const { return rate_; }

  // Grow-only memory; false when it cannot be had.
  bool EnsureCapacity(uint32_t size);
  bool EnsureScratch(uint32_t size);

  // The largest block the buffer takes (far above any decoded frame).
  static constexpr uint32_t kMaxBytes = 64u << 20;

 private:
  uint8_t* data_ = nullptr;
  int32_t capacity_ = 0;
  uint32_t size_ = 0;
  uint8_t* scratch_ = nullptr;
  int32_t scratch_capacity_ = 0;
  uint32_t serial_;
  uint32_t rate_ = 0;
  int64_t pts_ = 0;
};
