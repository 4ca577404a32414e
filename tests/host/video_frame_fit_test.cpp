// Where a frame lands in the output area: full width or full height, centred, in 64 bits.
#include "host/video_frame_fit.h"

#include <gtest/gtest.h>

namespace {

TEST(VideoFrameFitTest, KeepsTheAspectAndCentres) {
  const struct {
    int64_t src_w, src_h, out_w, out_h;
    FrameFit fit;
  } cases[] = {
      {1280, 720, 640, 480, {640, 360, 0, 60}},    // full width, bars above and below
      {640, 480, 1280, 720, {960, 720, 160, 0}},   // full height, bars left and right
      {1920, 1080, 1280, 721, {1280, 720, 0, 0}},  // offset (721 - 720) / 2 truncates to 0
      {320, 240, 640, 480, {640, 480, 0, 0}},      // same shape
      {10000, 1, 1, 100, {1, 0, 0, 50}},           // too thin to show: nothing to scale
      // Sizes whose products wrap in 32 bits.
      {46341, 46341, 46341, 1, {1, 1, 23170, 0}},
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
