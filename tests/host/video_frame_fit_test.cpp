// Where a frame lands in the output area: full width or full height, centred, in 64 bits, for
// every pair of 32-bit sizes.
#include "host/video_frame_fit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(VideoFrameFitTest, KeepsTheAspectAndCentres) {
  const struct {
    int32_t src_w, src_h, out_w, out_h;
    FrameFit fit;
  } cases[] = {
      {1280, 720, 640, 480, {640, 360, 0, 60}},    // full width, bars above and below
      {640, 480, 1280, 720, {960, 720, 160, 0}},   // full height, bars left and right
      {1920, 1080, 1280, 721, {1280, 720, 0, 0}},  // offset (721 - 720) / 2 truncates to 0
      {320, 240, 640, 480, {640, 480, 0, 0}},      // same shape
      {10000, 1, 1, 100, {1, 0, 0, 50}},           // too thin to show: nothing to scale
      // Sizes whose products wrap in 32 bits.
      {46341, 46341, 46341, 1, {1, 1, 23170, 0}},
      {640, 480, kMax, kMax, {kMax, 1610612735, 0, 268435456}},
      {kMax, 1, 1, kMax, {1, 0, 0, 1073741823}},
      {1, kMax, kMax, 1, {0, 1, 1073741823, 0}},
      {kMax, kMax, kMax, kMax, {kMax, kMax, 0, 0}},
      // A size that is not positive has no fit.
      {0, 480, 640, 480, {}},
      {640, 0, 640, 480, {}},
      {640, 480, 0, 0, {}},
      {640, 480, -1, 480, {}},
      {kMin, kMin, kMin, kMin, {}},
      {640, 480, kMin, kMax, {}},
      {kMax, kMin, 640, 480, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.src_w << "x" << c.src_h << " -> " << c.out_w << "x" << c.out_h);
    const FrameFit fit = FitFrame(c.src_w, c.src_h, c.out_w, c.out_h);
    EXPECT_EQ(fit.width, c.fit.width);
    EXPECT_EQ(fit.height, c.fit.height);
    EXPECT_EQ(fit.left, c.fit.left);
    EXPECT_EQ(fit.top, c.fit.top);
  }
}

}  // namespace
