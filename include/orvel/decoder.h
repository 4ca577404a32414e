// The decoder as hosts and the player see it: IDecoder and the CreateDecoder export; the buffers
// it hands out are declared in orvel/decoder_buffers.h. IDecoder has no virtual destructor; a
// decoder ends through IDecoder::Release.
#pragma once

#include <cstdint>

#include "orvel/decoder_buffers.h"

#ifndef ORVEL_EXPORT
#define ORVEL_EXPORT __attribute__((visibility("default")))
#endif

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
