// The playback engine as hosts see it: IPlayer and the CreatePlayer export. IPlayer has no virtual
// destructor; a player ends through IPlayer::Release.
#pragma once

#include <cstdint>

#include "orvel/decoder_buffers.h"

#ifndef ORVEL_EXPORT
#define ORVEL_EXPORT __attribute__((visibility("default")))
#endif

// One playback of a media URL or file, started at once by CreatePlayer. Every operation only
// queues a command or touches a locked list, so any thread may call it; each returns at once.
// Operations in slot order.
class IPlayer {
 public:
  // Stores the oldest frame that waits for the host in *out (null when none). The host gives it
  // back with ReleaseVideoFrame and never deletes it.
  virtual void GetVideoFrame(IDecoderVideoBuffer** out) = 0;
  virtual void ReleaseVideoFrame(IDecoderVideoBuffer* frame) = 0;
  // Stores the oldest notification text in *out (null when none); the host releases it.
  virtual void GetNotify(IDecoderStringBuffer** out) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // position is a fraction of the duration (relative: a signed fraction from the play position).
  virtual void Seek(float position, bool precise, bool relativePosition) = 0;
  // Percent, 100 is normal.
  virtual void SetVolume(uint32_t percent) = 0;
  // Percent, 100 is normal; tempo and pitch change together. Values outside 1..INT32_MAX are
  // ignored.
  virtual void SetSpeed(uint32_t percent) = 0;
  virtual void ShowSubtitle(bool show) = 0;
  // Milliseconds between two onPlayProgress notifications (200 at the start).
  virtual void SetProgressInterval(uint32_t milliseconds) = 0;
  // Stops playback, joins every thread and deletes the player. Frames the host still holds must
  // have been given back before.
  virtual void Release() = 0;

 protected:
  ~IPlayer() = default;
};

extern "C" {
// A new player for url configured by the JSON text configJson; it plays at once. Null when it
// cannot be made.
ORVEL_EXPORT IPlayer* CreatePlayer(const char* url, const char* configJson);
}
