// Resampling rates that carry the fractional frame from block to block.
#include "engine/player/player_audio_rate.h"

uint32_t PlayerAudioRate::ForBlock(uint32_t in_frames, uint32_t in_rate, uint32_t out_rate) {
  if (in_rate == 0 || out_rate == 0 || in_rate == out_rate || in_frames == 0) return out_rate;
  if (in_rate != in_rate_ || out_rate != out_rate_) {
    in_rate_ = in_rate;
    out_rate_ = out_rate;
    in_total_ = 0;
    out_total_ = 0;
  }
  // Blocks of a second or more gain nothing from the carry (and the rate below would not give
  // the exact count), nor do totals that would overflow.
  if (in_frames >= in_rate || in_total_ > (uint64_t{1} << 40)) {
    in_total_ = 0;
    out_total_ = 0;
    return out_rate;
  }
  in_total_ += in_frames;
  const uint64_t target = in_total_ * out_rate / in_rate;
  const uint64_t frames = target - out_total_;
  if (frames == 0) {
    in_total_ -= in_frames;
    return out_rate;
  }
  out_total_ = target;
  // Resample makes in_frames x rate / in_rate frames, truncated: the smallest rate that gives
  // `frames` gives exactly `frames`, since one more rate unit adds less than one frame.
  const uint64_t rate = (frames * in_rate + in_frames - 1) / in_frames;
  return static_cast<uint32_t>(rate);
}
