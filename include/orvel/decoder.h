// The decoder as hosts and the player see it: IDecoder, the decoded-buffer interfaces and the
// CreateDecoder export. The interfaces have no virtual destructor; objects end through their owner.
#pragma once

#include <cstdint>

#include "orvel/shared_texture_desc.h"

#ifndef ORVEL_EXPORT
#define ORVEL_EXPORT __attribute__((visibility("default")))
#endif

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

// The engine for one media URL or file. Operations in slot order.
class IDecoder {
 public:
  // Starts the demux thread; always true.
  virtual bool Init() = 0;
  // Each getter stores the oldest decoded buffer (or null) in *out and returns it; the caller
  // owns it until it hands it (or, for video, a buffer of its own in exchange) back.
  virtual IDecoderSubtitleBuffer* GetSubtitleBuffer(IDecoderSubtitleBuffer** out) = 0;
  virtual IDecoderAudioBuffer* GetAudioBuffer(IDecoderAudioBuffer** out) = 0;
  virtual IDecoderVideoBuffer* GetVideoBuffer(IDecoderVideoBuffer** out) = 0;
  virtual void ReleaseSubtitleBuffer(IDecoderSubtitleBuffer* buffer) = 0;
  virtual void ReleaseAudioBuffer(IDecoderAudioBuffer* buffer) = 0;
  virtual void ReleaseVideoBuffer(IDecoderVideoBuffer* buffer) = 0;
  // *out receives the oldest notification text, or null when none waits.
  virtual void GetNotify(IDecoderStringBuffer** out) = 0;
  // pos is a fraction of the duration (relative: a signed fraction from the play position).
  virtual void Seek(float pos, bool precise, bool relativePosition) = 0;
  virtual void SetPlayPosition(int64_t ms) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Stops every thread of the decoder and deletes it.
  virtual void Release() = 0;

 protected:
  ~IDecoder() = default;
};

extern "C" {
// A new decoder for url configured by the JSON text configJson, not started (IDecoder::Init);
// null when it cannot be made.
ORVEL_EXPORT IDecoder* CreateDecoder(const char* url, const char* configJson);
}
