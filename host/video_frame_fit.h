// Where a frame lands in the output area of the video shared memory: scaled with its aspect
// ratio kept and centred. All in 64 bits, so no product of two 32-bit sizes wraps.
#pragma once

#include <cstdint>

struct FrameFit {
  int64_t width;  // of the scaled image
  int64_t height;
  int64_t left;  // offset of the image in the area
  int64_t top;
};

// The image takes the full height when the area is wider than the image's shape, else the full
// width; divisions truncate. A size that is not positive has no fit: all zero.
FrameFit FitFrame(int32_t srcWidth, int32_t srcHeight, int32_t outWidth, int32_t outHeight);
