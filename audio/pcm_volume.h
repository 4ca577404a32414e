// Volume scaling of interleaved 8/16-bit mono/stereo PCM by a percentage, with clipping.
#pragma once

#include <cstdint>

// Scales `frames` frames from `src` into `dst` (which may be `src`) by |`percent`| / 100 in
// 8.8 fixed point. Returns 0, or -1 when `bits` is not 8 or 16 or `channels` not 1 or 2.
int PcmScaleVolume(uint8_t* dst, unsigned channels, unsigned bits, unsigned frames,
                   const uint8_t* src, int percent);
