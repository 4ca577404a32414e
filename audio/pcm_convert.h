// PCM conversion: interleaved 8/16-bit mono/stereo blocks to another frame count, channel count and
// sample size, by nearest sample, linear or 4-point cubic interpolation in 20.12 fixed point.
#pragma once

#include <cstdint>

// `mode`: 0 nearest sample, 1 linear, any other value cubic.
enum PcmConvertMode : int {
  PCM_CONVERT_NEAREST = 0,
  PCM_CONVERT_LINEAR = 1,
  PCM_CONVERT_CUBIC = 2,
};

// Writes exactly `dst_frames` frames to `dst` from the `src_frames` frames at `src` (the two must
// not overlap). Returns 0, or -1 with nothing written when a frame count is 0, a channel count is
// not 1 or 2 or a sample size not 8 or 16. Each call starts afresh: nothing carries over between
// calls. Frame counts are below 2^31.
int PcmConvert(uint8_t* dst, unsigned dst_channels, unsigned dst_bits, unsigned dst_frames,
               const uint8_t* src, unsigned src_channels, int src_bits, unsigned src_frames,
               int mode);

// One routine per mode and source format; each writes any of the four destination formats, chosen
// once per call. The arguments are PcmConvert's, already checked.
#define ORVEL_PCM_CONVERT_ROUTINE(name)                                                  \
  void name(uint8_t* dst, unsigned dst_channels, unsigned dst_bits, unsigned dst_frames, \
            const uint8_t* src, unsigned src_frames)
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertNearestMono8);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertNearestStereo8);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertNearestMono16);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertNearestStereo16);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertLinearMono8);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertLinearStereo8);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertLinearMono16);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertLinearStereo16);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertCubicMono8);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertCubicStereo8);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertCubicMono16);
ORVEL_PCM_CONVERT_ROUTINE(PcmConvertCubicStereo16);
#undef ORVEL_PCM_CONVERT_ROUTINE
