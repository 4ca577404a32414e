// PcmConvert: the fixed-point results of each mode, format conversion, limits and argument checks.
#include "audio/pcm_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/pcm_tables.h"

namespace {

struct Format {
  unsigned channels;
  unsigned bits;
};

constexpr Format kFormats[] = {{1, 8}, {2, 8}, {1, 16}, {2, 16}};
constexpr int kModes[] = {0, 1, 2, 7};  // 7: any other value is cubic

std::string Name(Format f) {
  return std::to_string(f.channels) + "ch/" + std::to_string(f.bits) + "bit";
}

size_t FrameBytes(Format f) { return f.channels * f.bits / 8; }

std::vector<uint8_t> Pack16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<int16_t> Unpack16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// Converts mono 16-bit samples and returns the mono 16-bit result.
std::vector<int16_t> ConvertMono16(const std::vector<int16_t>& src, unsigned dst_frames, int mode) {
  std::vector<uint8_t> in = Pack16(src);
  std::vector<uint8_t> out(dst_frames * 2);
  EXPECT_EQ(0, PcmConvert(out.data(), 1, 16, dst_frames, in.data(), 1, 16,
                          static_cast<unsigned>(src.size()), mode));
  return Unpack16(out);
}

// Deterministic samples covering the whole range, the limits among them.
std::vector<uint8_t> TestBlock(Format f, unsigned frames) {
  std::vector<uint8_t> bytes(frames * FrameBytes(f));
  uint32_t state = 12345;
  for (size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1103515245 + 12345;
    bytes[i] = static_cast<uint8_t>(state >> 16);
  }
  if (f.bits == 16 && bytes.size() >= 4) {
    int16_t limits[2] = {-32768, 32767};
    std::memcpy(bytes.data(), limits, 4);
  }
  return bytes;
}

int32_t SampleAt(const std::vector<uint8_t>& block, Format f, size_t frame, unsigned ch) {
  size_t index = frame * f.channels + ch;
  if (f.bits == 8) return Pcm8To16Table[block[index]];
  int16_t v;
  std::memcpy(&v, block.data() + index * 2, 2);
  return v;
}

// Pure format conversion of one frame, as the conversion defines it.
std::vector<uint8_t> ReferenceFormat(const std::vector<uint8_t>& src, Format from, Format to,
                                     unsigned frames) {
  std::vector<uint8_t> out(frames * FrameBytes(to));
  for (unsigned n = 0; n < frames; ++n) {
    int32_t left = SampleAt(src, from, n, 0);
    int32_t right = from.channels == 2 ? SampleAt(src, from, n, 1) : left;
    int32_t values[2] = {left, right};
    if (to.channels == 1) values[0] = from.channels == 2 ? (left + right) >> 1 : left;
    for (unsigned ch = 0; ch < to.channels; ++ch) {
      size_t index = n * to.channels + ch;
      if (to.bits == 8) {
        out[index] = PcmNarrow(values[ch]);
      } else {
        int16_t v = static_cast<int16_t>(values[ch]);
        std::memcpy(out.data() + index * 2, &v, 2);
      }
    }
  }
  return out;
}

TEST(PcmTables, WideningAndNarrowingRoundTripEveryByte) {
  EXPECT_EQ(-32768, Pcm8To16Table[0]);
  EXPECT_EQ(0, Pcm8To16Table[128]);
  EXPECT_EQ(32767, Pcm8To16Table[255]);
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(v, PcmNarrow(Pcm8To16Table[v]));
  }
  EXPECT_EQ(0, PcmNarrow(-32768));
  EXPECT_EQ(255, PcmNarrow(32767));
  EXPECT_EQ(127, PcmNarrow(-1));
}

struct ResultCase {
  const char* what;
  int mode;
  std::vector<int16_t> src;
  unsigned dst_frames;
  std::vector<int16_t> expected;
};

TEST(PcmConvert, ModesGiveTheirFixedPointResults) {
  const ResultCase cases[] = {
      {"nearest up", 0, {10, 20, 30}, 6, {10, 20, 20, 30, 30, 30}},
      {"nearest down", 0, {0, 1, 2, 3, 4, 5, 6, 7}, 4, {0, 2, 4, 6}},
      {"linear up holds the last frame", 1, {0, 4096, 8192}, 6, {0, 2048, 4096, 6144, 8192, 8192}},
      {"linear down", 1, {0, 100, 200}, 2, {0, 150}},
      {"linear rounds toward minus infinity", 1, {0, -1}, 4, {0, -1, -1, -1}},
      {"cubic bends both ends",
       2,
       {0, 1000, 2000, 3000},
       8,
       {0, 375, 1000, 1500, 2000, 2625, 3000, 3125}},
      {"cubic clips, never wraps",
       2,
       {-32768, 32767, 32767, -32768},
       8,
       {-32768, -1, 32767, 32767, 32767, -1, -32768, -32768}},
      {"cubic from two frames", 3, {0, 4096}, 4, {0, 2048, 4096, 4608}},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, ConvertMono16(c.src, c.dst_frames, c.mode));
  }
}

TEST(PcmConvert, EqualFormatsAndCountsCopyInEveryMode) {
  for (Format f : kFormats) {
    for (unsigned frames : {1u, 2u, 7u, 1001u}) {
      for (int mode : kModes) {
        SCOPED_TRACE(Name(f) + " frames " + std::to_string(frames) + " mode " +
                     std::to_string(mode));
        std::vector<uint8_t> src = TestBlock(f, frames);
        std::vector<uint8_t> dst(src.size(), 0xAA);
        ASSERT_EQ(0, PcmConvert(dst.data(), f.channels, f.bits, frames, src.data(), f.channels,
                                static_cast<int>(f.bits), frames, mode));
        EXPECT_EQ(src, dst);
      }
    }
  }
}

TEST(PcmConvert, EqualCountsGivePureFormatConversionInEveryMode) {
  const unsigned frames = 257;  // odd
  for (Format from : kFormats) {
    for (Format to : kFormats) {
      for (int mode : kModes) {
        SCOPED_TRACE(Name(from) + " -> " + Name(to) + " mode " + std::to_string(mode));
        std::vector<uint8_t> src = TestBlock(from, frames);
        std::vector<uint8_t> dst(frames * FrameBytes(to));
        ASSERT_EQ(0, PcmConvert(dst.data(), to.channels, to.bits, frames, src.data(), from.channels,
                                static_cast<int>(from.bits), frames, mode));
        EXPECT_EQ(ReferenceFormat(src, from, to, frames), dst);
      }
    }
  }
}

TEST(PcmConvert, OneSourceFrameRepeatsInEveryMode) {
  for (Format from : kFormats) {
    for (Format to : kFormats) {
      for (int mode : kModes) {
        for (unsigned dst_frames : {1u, 2u, 5u, 4096u}) {
          SCOPED_TRACE(Name(from) + " -> " + Name(to) + " mode " + std::to_string(mode) + " to " +
                       std::to_string(dst_frames));
          std::vector<uint8_t> src = TestBlock(from, 1);
          std::vector<uint8_t> one = ReferenceFormat(src, from, to, 1);
          std::vector<uint8_t> dst(dst_frames * FrameBytes(to));
          ASSERT_EQ(0, PcmConvert(dst.data(), to.channels, to.bits, dst_frames, src.data(),
                                  from.channels, static_cast<int>(from.bits), 1, mode));
          for (unsigned n = 0; n < dst_frames; ++n) {
            ASSERT_EQ(0, std::memcmp(dst.data() + n * one.size(), one.data(), one.size()));
          }
        }
      }
    }
  }
}

TEST(PcmConvert, StereoToMonoTakesTheMeanTowardMinusInfinity) {
  std::vector<uint8_t> src = Pack16({-1, 0, 3, 4});  // two frames: (-1, 0), (3, 4)
  for (int mode : kModes) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> dst(2 * 2);
    ASSERT_EQ(0, PcmConvert(dst.data(), 1, 16, 2, src.data(), 2, 16, 2, mode));
    EXPECT_EQ((std::vector<int16_t>{-1, 3}), Unpack16(dst));
  }
}

TEST(PcmConvert, CubicClipsEachChannelBeforeMixingToMono) {
  // Left bends to 49,150 at frame 3; clipped first it gives (32767 + 0) >> 1.
  const int16_t left[] = {-32768, 32767, 32767, -32768};
  std::vector<int16_t> stereo;
  for (int16_t l : left) {
    stereo.push_back(l);
    stereo.push_back(0);
  }
  std::vector<uint8_t> src = Pack16(stereo);
  std::vector<uint8_t> dst(8 * 2);
  ASSERT_EQ(0, PcmConvert(dst.data(), 1, 16, 8, src.data(), 2, 16, 4, 2));
  EXPECT_EQ((std::vector<int16_t>{-16384, -1, 16383, 16383, 16383, -1, -16384, -16384}),
            Unpack16(dst));
}

TEST(PcmConvert, MonoToStereoDuplicatesAndNarrowsToEightBits) {
  std::vector<uint8_t> src = Pack16({0, 4096, 8192});
  std::vector<uint8_t> dst(6 * 2);
  ASSERT_EQ(0, PcmConvert(dst.data(), 2, 8, 6, src.data(), 1, 16, 3, 1));
  const uint8_t expected[] = {128, 128, 136, 136, 144, 144, 152, 152, 160, 160, 160, 160};
  EXPECT_EQ(std::vector<uint8_t>(std::begin(expected), std::end(expected)), dst);
}

TEST(PcmConvert, WritesExactlyTheDestinationFrames) {
  struct Counts {
    unsigned src, dst;
  };
  // The system's speed changes (44.1 kHz at 50 % and 200 %), rate changes, odd lengths.
  const Counts counts[] = {{1024, 2048}, {1024, 512}, {1024, 940}, {940, 1024}, {3, 1000},
                           {1000, 3},    {7, 13},     {13, 7},     {1, 1}};
  for (Format from : kFormats) {
    for (Format to : kFormats) {
      for (int mode : kModes) {
        for (Counts c : counts) {
          SCOPED_TRACE(Name(from) + " -> " + Name(to) + " mode " + std::to_string(mode) + " " +
                       std::to_string(c.src) + " -> " + std::to_string(c.dst));
          std::vector<uint8_t> src = TestBlock(from, c.src);
          const size_t bytes = c.dst * FrameBytes(to);
          std::vector<uint8_t> dst(bytes + 16, 0xA5);
          ASSERT_EQ(0, PcmConvert(dst.data(), to.channels, to.bits, c.dst, src.data(),
                                  from.channels, static_cast<int>(from.bits), c.src, mode));
          for (size_t i = bytes; i < dst.size(); ++i) ASSERT_EQ(0xA5, dst[i]) << "past the end";
        }
      }
    }
  }
}

TEST(PcmConvert, RejectsBadArgumentsWithoutWriting) {
  struct Bad {
    const char* what;
    unsigned dst_channels, dst_bits, dst_frames, src_channels;
    int src_bits;
    unsigned src_frames;
  };
  const Bad cases[] = {
      {"no destination frames", 2, 16, 0, 2, 16, 4},
      {"no source frames", 2, 16, 4, 2, 16, 0},
      {"destination channels 0", 0, 16, 4, 2, 16, 4},
      {"destination channels 3", 3, 16, 4, 2, 16, 4},
      {"source channels 3", 2, 16, 4, 3, 16, 4},
      {"destination bits 24", 2, 24, 4, 2, 16, 4},
      {"source bits 0", 2, 16, 4, 2, 0, 4},
      {"source bits -16", 2, 16, 4, 2, -16, 4},
  };
  std::vector<uint8_t> src(64, 7);
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> dst(64, 0xA5);
    EXPECT_EQ(-1, PcmConvert(dst.data(), c.dst_channels, c.dst_bits, c.dst_frames, src.data(),
                             c.src_channels, c.src_bits, c.src_frames, 1));
    EXPECT_EQ(std::vector<uint8_t>(64, 0xA5), dst);
  }
}

}  // namespace
