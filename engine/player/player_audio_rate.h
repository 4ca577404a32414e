// The rate each audio block is resampled to for the playback speed, carrying the fraction of a
// frame that truncating one block's frame count would lose into the next block.
#pragma once

#include <cstdint>

class PlayerAudioRate {
 public:
  // The rate to hand IDecoderAudioBuffer::Resample for a block of `in_frames` at `in_rate`, so
  // that the blocks of a stream together come out at `out_rate` without losing frames (a block
  // resampled on its own truncates its frame count). `out_rate` itself when the rates are equal
  // or unknown.
  uint32_t ForBlock(uint32_t in_frames, uint32_t in_rate, uint32_t out_rate);

 private:
  uint32_t in_rate_ = 0;
  uint32_t out_rate_ = 0;
  uint64_t in_total_ = 0;   // source frames since the rates last changed
  uint64_t out_total_ = 0;  // output frames given for them
};
