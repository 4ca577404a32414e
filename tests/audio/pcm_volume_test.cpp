// PcmScaleVolume: factors, silence and copy, clipping, extreme volumes, 8-bit samples, in place.
#include "audio/pcm_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/pcm_tables.h"

namespace {

// Checks PcmScaleVolume against written-out 16-bit results, a recomputed 8-bit formula, and runs
// where source and destination are one buffer. The 16-bit tests go through Scale16, which passes a
// frame count rather than a sample count, requires a return of 0 and puts 0xA5 bytes behind the
// output so that a write past its end shows. The 8-bit, in-place and bad-format tests call
// PcmScaleVolume directly.
std::vector<int16_t> Scale16(std::vector<int16_t> samples, unsigned channels, int percent) {
  std::vector<uint8_t> in(samples.size() * 2);
  std::memcpy(in.data(), samples.data(), in.size());
  std::vector<uint8_t> out(in.size() + 4, 0xA5);
  EXPECT_EQ(
      0, PcmScaleVolume(out.data(), channels, 16, static_cast<unsigned>(samples.size() / channels),
                        in.data(), percent));
  EXPECT_EQ(0xA5, out[in.size()]) << "written past the end";
  std::memcpy(samples.data(), out.data(), in.size());
  return samples;
}

TEST(PcmScaleVolume, SixteenBitResults) {
  struct Case {
    const char* what;
    int percent;
    std::vector<int16_t> in, out;
  };
  // The expected values follow from a factor of |percent| * 256 / 100, cut to a whole number, and
  // a right shift by 8 that rounds down: 99 % gives 253, so 1000 becomes 988 but -1000 becomes
  // -989. INT_MIN is a case of its own because its absolute value does not fit an int.
  const Case cases[] = {
      {"50 % is factor 128", 50, {1000, -1000, 1, -1}, {500, -500, 0, -1}},
      {"99 % is factor 253", 99, {1000, -1000}, {988, -989}},
      {"101 % is factor 258", 101, {1000, 32767}, {1007, 32767}},
      {"1 % is factor 2", 1, {1000, -32768}, {7, -256}},
      {"200 % clips", 200, {20000, -20000, 1000}, {32767, -32768, 2000}},
      {"the sign does not matter", -50, {1000, -1000, 1, -1}, {500, -500, 0, -1}},
      {"0 % is silence", 0, {1000, -32768, 32767}, {0, 0, 0}},
      {"100 % is a copy", 100, {-32768, 32767, 3}, {-32768, 32767, 3}},
      {"beyond 32-bit products", 25601, {20000, -20000, 1, 0}, {32767, -32768, 256, 0}},
      {"largest volume", INT_MAX, {1, -1, 0}, {32767, -32768, 0}},
      {"smallest volume", INT_MIN, {1, -1, 0}, {32767, -32768, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.out, Scale16(c.in, 1, c.percent));
  }
}

TEST(PcmScaleVolume, StereoWithAnOddFrameCountScalesEverySample) {
  EXPECT_EQ((std::vector<int16_t>{500, -500, 250, 100, -1, 0}),
            Scale16({1000, -1000, 500, 200, -1, 1}, 2, 50));
}

TEST(PcmScaleVolume, EightBitSamplesWidenScaleAndNarrow) {
  for (int percent : {0, 1, 50, 99, 100, 150, 400, -75}) {
    SCOPED_TRACE(percent);
    std::vector<uint8_t> in(256), out(256);
    for (int v = 0; v < 256; ++v) in[v] = static_cast<uint8_t>(v);
    ASSERT_EQ(0, PcmScaleVolume(out.data(), 1, 8, 256, in.data(), percent));
    // The sign is dropped first, so -75 gives 192 just as 75 would. Pcm8To16Table and PcmNarrow
    // are taken as given here: the loop pins the scaling and clamping between them, not their own
    // values.
    int64_t factor = std::abs(percent) * 256 / 100;
    for (int v = 0; v < 256; ++v) {
      int64_t s = (Pcm8To16Table[v] * factor) >> 8;
      s = std::clamp<int64_t>(s, -32768, 32767);
      ASSERT_EQ(PcmNarrow(static_cast<int32_t>(s)), out[v]) << "byte " << v;
    }
  }
  std::vector<uint8_t> silence(5, 7);
  ASSERT_EQ(0, PcmScaleVolume(silence.data(), 1, 8, 5, silence.data(), 0));
  // Unsigned 8-bit samples are silent at their midpoint, 128, not at 0.
  EXPECT_EQ(std::vector<uint8_t>(5, 128), silence);
}

TEST(PcmScaleVolume, InPlaceEqualsSeparateBuffers) {
  for (unsigned bits : {8u, 16u}) {
    for (int percent : {0, 37, 100, 250}) {
      SCOPED_TRACE(std::to_string(bits) + " bits " + std::to_string(percent) + " %");
      std::vector<uint8_t> block(2 * 3 * bits / 8);
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 53 + 11);
      std::vector<uint8_t> separate(block.size());
      // The separate run has to come first, since the in-place run overwrites the source.
      ASSERT_EQ(0, PcmScaleVolume(separate.data(), 2, bits, 3, block.data(), percent));
      ASSERT_EQ(0, PcmScaleVolume(block.data(), 2, bits, 3, block.data(), percent));
      EXPECT_EQ(separate, block);
    }
  }
}

TEST(PcmScaleVolume, RejectsBadFormatsWithoutWriting) {
  // Each pair is channels, then bits per sample.
  const unsigned bad[][2] = {{1, 24}, {2, 0}, {0, 16}, {3, 8}};
  for (const auto& f : bad) {
    SCOPED_TRACE(std::to_string(f[0]) + "ch/" + std::to_string(f[1]) + "bit");
    std::vector<uint8_t> src(16, 9), dst(16, 0xA5);
    EXPECT_EQ(-1, PcmScaleVolume(dst.data(), f[0], f[1], 2, src.data(), 50));
    EXPECT_EQ(std::vector<uint8_t>(16, 0xA5), dst);
  }
}

}  // namespace
