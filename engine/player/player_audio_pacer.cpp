// The clock pacing of the audio render thread without a wave device.
#include "engine/player/player_audio_pacer.h"

int64_t PlayerAudioPacer::Write(int64_t duration_us, int64_t now_us) {
  // A device that ran dry starts the next block at once, as a real one does after an underrun.
  if (queued_until_us_ < now_us) queued_until_us_ = now_us;
  queued_until_us_ += duration_us;
  const int64_t excess = queued_until_us_ - now_us - ring_us_;
  return excess > 0 ? excess : 0;
}
