// Paces the audio render thread by the monotonic clock while no wave device is open, as a device
// that holds a ring of audio would: a write returns once what is queued fits into the ring.
#pragma once

#include <cstdint>

class PlayerAudioPacer {
 public:
  // `ring_us`: how much audio the imagined device holds (the real one holds 100 ms).
  explicit PlayerAudioPacer(int64_t ring_us) : ring_us_(ring_us) {}

  // Accounts one block of `duration_us` written at `now_us`; returns the microseconds to sleep
  // before the block counts as written.
  int64_t Write(int64_t duration_us, int64_t now_us);

  // Whether the imagined device has played everything written by `now_us`.
  bool PlayedOut(int64_t now_us) const { return queued_until_us_ <= now_us; }
  // The microseconds from `now_us` until it has (0 when it has).
  int64_t LeftToPlay(int64_t now_us) const {
    return queued_until_us_ > now_us ? queued_until_us_ - now_us : 0;
  }

  // Forgets what is queued (a pause lets the device play out).
  void Reset() { queued_until_us_ = 0; }

 private:
  const int64_t ring_us_;
  int64_t queued_until_us_ = 0;  // clock time at which the queued audio has played out
};
