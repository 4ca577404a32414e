// What orvel-play's main loop drives: the product library's CreatePlayer, or its facade.
#pragma once

#include <cstdint>
#include <string>

class Session {
 public:
  virtual ~Session() = default;

  // Settings given before Start take effect from the beginning of playback.
  virtual void SetLoopCount(int32_t count) = 0;
  virtual void SetProgressInterval(uint32_t milliseconds) = 0;
  virtual void SetSpeed(double factor) = 0;
  virtual void SetVolume(double factor) = 0;
  // An absolute, precise seek to a fraction of the duration.
  virtual void Seek(double fraction) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  virtual void ShowSubtitles(bool show) = 0;

  // Starts playing and taking frames; false when it cannot.
  virtual bool Start() = 0;
  // The oldest notification text that waits, into *text; false when none does.
  virtual bool TakeNotification(std::string* text) = 0;
  // The number of frames the host has received so far.
  virtual uint64_t FramesTaken() = 0;
  // At completion, before Stop: receives the frames handed over that the host has not had yet
  // (the last ones may still wait when the completion comes).
  virtual void TakeReadyFrames() = 0;
  // Stops playback and everything it started; the number of frames the host received.
  virtual uint64_t Stop() = 0;
};
