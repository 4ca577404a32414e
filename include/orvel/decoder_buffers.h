// The decoded buffers and notification texts as hosts of the decoder and the player see them:
// IDecoderVideoBuffer, IDecoderAudioBuffer, IDecoderSubtitleBuffer and IDecoderStringBuffer. The
// interfaces have no virtual destructor; objects end through their owner.
#pragma once

#include <cstdint>

#include "orvel/shared_texture_desc.h"

// Kinds of video buffer (IDecoderVideoBuffer::GetType).
enum VideoBufferType : uint32_t {
  VIDEOBUFFER_TYPE_NONE = 0,     // constructed, never filled
  VIDEOBUFFER_TYPE_YUV420P = 1,  // Y, U and V planes in the buffer's own memory
  VIDEOBUFFER_TYPE_TEXTURE = 2,  // only a shared texture handle
};

// Bits of IDecoderVideoBuffer::GetFlags.
inline constexpr uint32_t VIDEOBUFFER_FLAG_SEEK = 1;  // decoded from a packet taken during a seek

// One decoded video frame. Operations in slot order.
class IDecoderVideoBuffer {
 public:
  virtual uint32_t GetSerial() = 0;
  virtual uint32_t GetType() = 0;
  virtual uint32_t GetFlags() = 0;
  virtual uint32_t GetWidth() = 0;
  virtual uint32_t GetHeight() = 0;
  // Plane addresses and strides of a YUV420P frame (chroma planes are (width + 1) / 2 wide and
  // (height + 1) / 2 high), its size and the reserved value.
  virtual void GetPlanes(uint8_t* planes[3], uint32_t strides[3], uint32_t* width, uint32_t* height,
                         uint32_t* reserved) = 0;
  // The implementing object itself (the engine's VideoBuffer).
  virtual void* GetSelf() = 0;
  virtual uint64_t GetSharedHandle() = 0;
  virtual int64_t GetPts() = 0;
  // What importing the texture of a TEXTURE frame takes besides its handle and size; null for
  // any other frame. Valid while the caller holds the buffer.
  virtual const SharedTextureDesc* GetSharedTextureDesc() = 0;

 protected:
  ~IDecoderVideoBuffer() = default;
};

// One block of interleaved signed 16-bit stereo PCM. Operations in slot order.
class IDecoderAudioBuffer {
 public:
  virtual uint32_t GetSerial() = 0;
  virtual int64_t GetPts() = 0;
  virtual uint8_t* GetData() = 0;
  virtual uint32_t GetSize() = 0;
  virtual void ApplyVolume(uint32_t percent) = 0;
  virtual void Resample(uint32_t rate) = 0;

 protected:
  ~IDecoderAudioBuffer() = default;
};

// One decoded subtitle: the stored bytes are one SubtitleFrame record. Operations in slot order.
class IDecoderSubtitleBuffer {
 public:
  virtual uint32_t GetSerial() = 0;
  virtual int64_t GetPts() = 0;
  virtual uint8_t* GetData() = 0;
  virtual uint32_t GetSize() = 0;

 protected:
  ~IDecoderSubtitleBuffer() = default;
};

// One notification text (NUL-terminated UTF-8), released by whoever takes it from its list.
class IDecoderStringBuffer {
 public:
  virtual const char* GetText() = 0;
  virtual void Release() = 0;

 protected:
  ~IDecoderStringBuffer() = default;
};
