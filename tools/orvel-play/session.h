// What orvel-play's main loop drives: the product library's CreatePlayer, or its facade.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// Ends the main loop's wait early: a frame was received, or a notification came.
class Wakeup {
 public:
  void Signal() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    ready_.notify_one();
  }

  // Returns once signalled or after `milliseconds`; clears the signal.
  void Wait(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
    signalled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool signalled_ = false;
};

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

  // Waits until a frame is received or a notification comes (where the session learns of one
  // without polling), at most `milliseconds`.
  void Wait(uint32_t milliseconds) { wakeup_.Wait(milliseconds); }

 protected:
  Wakeup wakeup_;
};
