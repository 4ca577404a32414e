// PCM conversion: one frame loop, specialised by mode, source and destination format.
#include "audio/pcm_convert.h"

#include <algorithm>
#include <cstring>

#include "audio/pcm_tables.h"

namespace {

// PcmConvert checks its arguments, copies the block outright when nothing changes, and otherwise
// picks a routine by mode and source format. The routine goes through ConvertFrom, which picks the
// destination format, to one ConvertLoop instance, so the frame loop tests no format at run time.
// For each output frame the loop steps a 20.12 source position, and Interpolate reads samples
// widened to 16-bit range by Load. Store then writes them at the destination size. No state
// outlives a call.
enum class Mode { kNearest, kLinear, kCubic };

template <int Bits>
inline int32_t Load(const uint8_t* src, int64_t index) {
  if constexpr (Bits == 8) {
    return Pcm8To16Table[src[index]];
  } else {
    int16_t v;  // memcpy: the caller's buffer need not be aligned
    std::memcpy(&v, src + index * 2, sizeof(v));
    return v;
  }
}

// Does not clip: `value` must already lie in -32768 ... 32767, or both branches wrap. Linear
// results and channel means stay between their inputs, and cubic ones pass through Clip16.
template <int Bits>
inline void Store(uint8_t* dst, int64_t index, int32_t value) {
  if constexpr (Bits == 8) {
    dst[index] = PcmNarrow(value);
  } else {
    int16_t v = static_cast<int16_t>(value);
    std::memcpy(dst + index * 2, &v, sizeof(v));
  }
}

inline int32_t Clip16(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// The value of channel `ch` at source frame `i` plus `f`/4096; `last` is the last source frame.
template <Mode M, int Channels, int Bits>
inline int32_t Interpolate(const uint8_t* src, int64_t i, int32_t f, int64_t last, int ch) {
  auto x = [&](int64_t frame) { return Load<Bits>(src, frame * Channels + ch); };
  if constexpr (M == Mode::kNearest) {
    // The half-frame start can carry i past the end: 1 frame to 4 gives a step of 1024, and the
    // third position, 4096, is frame 1, held at 0.
    return x(std::min(i, last));
  } else if constexpr (M == Mode::kLinear) {
    int64_t j = std::min(i + 1, last);  // the last frame is held, not extrapolated
    // The weights sum to 4096, so 32 bits suffice. Samples 100 and 200 with f = 1024 give (307200
    // + 204800) >> 12 = 125.
    return (x(i) * (4096 - f) + x(j) * f) >> 12;
  } else {
    // Neighbours outside the block repeat the edge frame; a one-frame source makes all four
    // samples equal and yields that sample.
    int64_t i0 = std::max<int64_t>(i - 1, 0);
    int64_t i1 = i + 1;
    int64_t i2 = i + 2;
    if (i2 > last) {
      i2 = last;
      i1 = std::min(i1, i2);
    }
    int32_t s0 = x(i0), s1 = x(i), s2 = x(i1), s3 = x(i2);
    int32_t f2 = (f * f) >> 12;
    // With t = f / 4096 the curve is a t^3 + b t^2 + c t + s1: s1 at t = 0 and s2 at t = 1, so
    // adjoining segments meet. Samples 0, 100, 200, 300 at f = 2048 give a = 200, b = -300, c =
    // 200 and the value 150.
    int32_t a = s3 - s2 - s0 + s1;
    int32_t b = s0 - s1 - a;
    int32_t c = s2 - s0;
    // a x f x f2 reaches about 2.2 x 10^12; the other terms fit 32 bits, summed in 64 for margin.
    int64_t cubic = (static_cast<int64_t>(a) * f * f2) >> 12;
    int64_t value = (cubic + static_cast<int64_t>(b) * f2 + static_cast<int64_t>(c) * f +
                     static_cast<int64_t>(s1) * 4096) >>
                    12;
    // The curve can overshoot its samples: 0, 32767, 32767, 0 gives 40958 halfway.
    return Clip16(value);
  }
}

template <Mode M, int SrcCh, int SrcBits, int DstCh, int DstBits>
void ConvertLoop(uint8_t* dst, uint32_t dst_frames, const uint8_t* src, uint32_t src_frames) {
  // Rounded down, so that linear and cubic positions, which start at 0, never pass `last`;
  // Interpolate reads x(i) unclamped for them. 3 frames to 2 give 6144, or 1.5 source frames.
  const int64_t step = static_cast<int64_t>(src_frames) * 4096 / dst_frames;
  const int64_t last = static_cast<int64_t>(src_frames) - 1;
  // Half a frame ahead, so that dropping the fraction picks the nearest frame.
  int64_t pos = M == Mode::kNearest ? 2048 : 0;
  for (int64_t n = 0; n < dst_frames; ++n, pos += step) {
    const int64_t i = pos >> 12;
    const int32_t f = static_cast<int32_t>(pos & 4095);
    if constexpr (M == Mode::kNearest && SrcBits == 8 && DstBits == 8 && SrcCh == DstCh) {
      // Widening and narrowing give the byte back: copy it.
      std::memcpy(dst + n * DstCh, src + std::min(i, last) * SrcCh, SrcCh);
      continue;
    }
    int32_t left = Interpolate<M, SrcCh, SrcBits>(src, i, f, last, 0);
    int32_t right = left;
    if constexpr (SrcCh == 2) right = Interpolate<M, SrcCh, SrcBits>(src, i, f, last, 1);
    if constexpr (DstCh == 1) {
      // The shift rounds the mean down: 3 and 4 give 3, -3 and -4 give -4.
      Store<DstBits>(dst, n, SrcCh == 2 ? (left + right) >> 1 : left);
    } else {
      Store<DstBits>(dst, n * 2, left);
      Store<DstBits>(dst, n * 2 + 1, right);
    }
  }
}

template <Mode M, int SrcCh, int SrcBits>
void ConvertFrom(uint8_t* dst, unsigned dst_channels, unsigned dst_bits, unsigned dst_frames,
                 const uint8_t* src, unsigned src_frames) {
  // Any channel count but 1 is taken as stereo and any size but 8 as 16 bits, so the values must
  // be checked beforehand.
  if (dst_channels == 1) {
    if (dst_bits == 8) {
      ConvertLoop<M, SrcCh, SrcBits, 1, 8>(dst, dst_frames, src, src_frames);
    } else {
      ConvertLoop<M, SrcCh, SrcBits, 1, 16>(dst, dst_frames, src, src_frames);
    }
  } else {
    if (dst_bits == 8) {
      ConvertLoop<M, SrcCh, SrcBits, 2, 8>(dst, dst_frames, src, src_frames);
    } else {
      ConvertLoop<M, SrcCh, SrcBits, 2, 16>(dst, dst_frames, src, src_frames);
    }
  }
}

}  // namespace

#define ORVEL_DEFINE_ROUTINE(name, mode, channels, bits)                                         \
  void name(uint8_t* dst, unsigned dst_channels, unsigned dst_bits, unsigned dst_frames,         \
            const uint8_t* src, unsigned src_frames) {                                           \
    ConvertFrom<mode, channels, bits>(dst, dst_channels, dst_bits, dst_frames, src, src_frames); \
  }
ORVEL_DEFINE_ROUTINE(PcmConvertNearestMono8, Mode::kNearest, 1, 8)
ORVEL_DEFINE_ROUTINE(PcmConvertNearestStereo8, Mode::kNearest, 2, 8)
ORVEL_DEFINE_ROUTINE(PcmConvertNearestMono16, Mode::kNearest, 1, 16)
ORVEL_DEFINE_ROUTINE(PcmConvertNearestStereo16, Mode::kNearest, 2, 16)
ORVEL_DEFINE_ROUTINE(PcmConvertLinearMono8, Mode::kLinear, 1, 8)
ORVEL_DEFINE_ROUTINE(PcmConvertLinearStereo8, Mode::kLinear, 2, 8)
ORVEL_DEFINE_ROUTINE(PcmConvertLinearMono16, Mode::kLinear, 1, 16)
ORVEL_DEFINE_ROUTINE(PcmConvertLinearStereo16, Mode::kLinear, 2, 16)
ORVEL_DEFINE_ROUTINE(PcmConvertCubicMono8, Mode::kCubic, 1, 8)
ORVEL_DEFINE_ROUTINE(PcmConvertCubicStereo8, Mode::kCubic, 2, 8)
ORVEL_DEFINE_ROUTINE(PcmConvertCubicMono16, Mode::kCubic, 1, 16)
ORVEL_DEFINE_ROUTINE(PcmConvertCubicStereo16, Mode::kCubic, 2, 16)
#undef ORVEL_DEFINE_ROUTINE

int PcmConvert(uint8_t* dst, unsigned dst_channels, unsigned dst_bits, unsigned dst_frames,
               const uint8_t* src, unsigned src_channels, int src_bits, unsigned src_frames,
               int mode) {
  // ConvertLoop divides by dst_frames, and an empty source has no frame to hold.
  if (dst_frames == 0 || src_frames == 0) return -1;
  if ((dst_channels != 1 && dst_channels != 2) || (src_channels != 1 && src_channels != 2)) {
    return -1;
  }
  if ((dst_bits != 8 && dst_bits != 16) || (src_bits != 8 && src_bits != 16)) return -1;
  PcmInitTables();
  if (dst_channels == src_channels && dst_bits == static_cast<unsigned>(src_bits) &&
      dst_frames == src_frames) {
    // Widened before multiplying, as the byte count can exceed 32 bits.
    std::memcpy(dst, src, static_cast<size_t>(src_frames) * src_channels * (src_bits / 8));
    return 0;
  }
  using Routine = void (*)(uint8_t*, unsigned, unsigned, unsigned, const uint8_t*, unsigned);
  // [mode][stereo source][16-bit source]
  static constexpr Routine kRoutines[3][2][2] = {
      {{PcmConvertNearestMono8, PcmConvertNearestMono16},
       {PcmConvertNearestStereo8, PcmConvertNearestStereo16}},
      {{PcmConvertLinearMono8, PcmConvertLinearMono16},
       {PcmConvertLinearStereo8, PcmConvertLinearStereo16}},
      {{PcmConvertCubicMono8, PcmConvertCubicMono16},
       {PcmConvertCubicStereo8, PcmConvertCubicStereo16}},
  };
  // Any other mode, negative ones included, becomes 2, which keeps the table index in range.
  int family = mode == 0 ? 0 : mode == 1 ? 1 : 2;
  kRoutines[family][src_channels == 2][src_bits == 16](dst, dst_channels, dst_bits, dst_frames, src,
                                                       src_frames);
  return 0;
}
