// AudioBuffer: grow-only sample memory, volume scaling and rate change through the PCM routines.
#include "engine/buffers/audio_buffer.h"

#include <cstring>
#include <new>

#include "audio/pcm_convert.h"
#include "audio/pcm_volume.h"
#include "engine/buffers/buffer_serial.h"

namespace {

// Grow-only memory: reallocated (contents lost) only when smaller than `size`.
bool GrowTo(uint8_t** memory, int32_t* capacity, uint32_t size) {
  // Also keeps the size within int32_t, which the casts below depend on.
  if (size > AudioBuffer::kMaxBytes) return false;
  if (*memory != nullptr && *capacity < static_cast<int32_t>(size)) {
    // Freed before the new block is requested, so the two never coexist; if that request fails,
    // the null pointer and zero capacity let a later call start afresh.
    delete[] * memory;
    *memory = nullptr;
    *capacity = 0;
  }
  if (*memory == nullptr) {
    *memory = new (std::nothrow) uint8_t[size];
    if (*memory == nullptr) return false;
    *capacity = static_cast<int32_t>(size);
  }
  return true;
}

}  // namespace

AudioBuffer::AudioBuffer() : serial_(NextBufferSerial()) {}

AudioBuffer::~AudioBuffer() {
  delete[] data_;
  delete[] scratch_;
}

bool AudioBuffer::EnsureCapacity(uint32_t size) { return GrowTo(&data_, &capacity_, size); }

bool AudioBuffer::EnsureScratch(uint32_t size) {
  return GrowTo(&scratch_, &scratch_capacity_, size);
}

void AudioBuffer::Fill(const uint8_t* data, uint32_t size, int64_t pts, uint32_t rate) {
  if (EnsureCapacity(size)) {
    // `data` must not point into data_, which EnsureCapacity may just have freed; ApplyVolume and
    // Resample pass the separate scratch block.
    if (size > 0) std::memcpy(data_, data, size);
    size_ = size;
  } else {
    size_ = 0;
  }
  pts_ = pts;
  rate_ = rate;
}

void AudioBuffer::ApplyVolume(uint32_t percent) {
  const uint32_t frames = size_ / 4;
  if (frames == 0 || !EnsureScratch(size_)) return;
  // Capped so that a huge unsigned percent does not turn negative in the cast.
  const int scaled_percent = percent > INT32_MAX ? INT32_MAX : static_cast<int>(percent);
  // Scaled into scratch and copied back only on success, so a failure leaves the samples as they
  // were.
  if (PcmScaleVolume(scratch_, 2, 16, frames, data_, scaled_percent) == 0) {
    Fill(scratch_, size_, pts_, rate_);
  }
}

void AudioBuffer::Resample(uint32_t rate) {
  // A block without a rate cannot be converted from it.
  if (rate == rate_ || rate_ == 0) return;
  const uint32_t in_frames = size_ / 4;
  // Multiplied in 64 bits, then rounded down: 1024 frames from 44100 to 48000 give 1114 frames, or
  // 4456 bytes.
  const uint64_t out_frames = uint64_t{in_frames} * rate / rate_;
  const uint64_t out_bytes = out_frames * 4;
  // Checked in 64 bits, before the cast below could cut the sum.
  if (out_bytes + 1024 > kMaxBytes) return;
  if (!EnsureScratch(static_cast<uint32_t>(out_bytes + 1024))) return;
  if (PcmConvert(scratch_, 2, 16, static_cast<unsigned>(out_frames), data_, 2, 16, in_frames, 1) ==
      0) {
    // The new rate is stored together with the converted samples; the early returns leave both
    // old.
    Fill(scratch_, static_cast<uint32_t>(out_bytes), pts_, rate);
  }
}
