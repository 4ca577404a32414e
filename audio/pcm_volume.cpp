// Volume scaling: silence, a copy, or each sample times an 8.8 factor, clipped.
#include "audio/pcm_volume.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/pcm_tables.h"

namespace {

// The factor and the products in 64 bits: the volume comes from the host unchecked, and |percent|
// x 256 or a sample times a large factor would overflow 32 bits. Where 32 bits suffice the result
// is the same.
inline int32_t Scale(int32_t sample, int64_t factor) {
  return static_cast<int32_t>(std::clamp<int64_t>((sample * factor) >> 8, -32768, 32767));
}

}  // namespace

int PcmScaleVolume(uint8_t* dst, unsigned channels, unsigned bits, unsigned frames,
                   const uint8_t* src, int percent) {
  if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return -1;
  const size_t samples = static_cast<size_t>(channels) * frames;
  const int64_t factor = std::llabs(static_cast<int64_t>(percent)) * 256 / 100;
  if (factor == 0) {
    std::memset(dst, bits == 8 ? 128 : 0, samples * (bits / 8));
    return 0;
  }
  if (factor == 256) {
    if (dst != src) std::memcpy(dst, src, samples * (bits / 8));
    return 0;
  }
  if (bits == 8) {
    for (size_t k = 0; k < samples; ++k) {
      dst[k] = PcmNarrow(Scale(Pcm8To16Table[src[k]], factor));
    }
    return 0;
  }
  for (size_t k = 0; k < samples; ++k) {
    int16_t s;
    std::memcpy(&s, src + k * 2, sizeof(s));
    int16_t v = static_cast<int16_t>(Scale(s, factor));
    std::memcpy(dst + k * 2, &v, sizeof(v));
  }
  return 0;
}
