// Where a frame lands in the output area of the video shared memory: scaled with its aspect
// ratio kept and centred. All in 64 bits, so no product of two sizes wraps.
#pragma once

#include <cstdint>

struct FrameFit {
  int64_t width;  // of the scaled image
  int64_t height;
  int64_t left;  // offset of the image in the area
  int64_t top;
};

// The image takes the full height when the area is wider than the image's shape, else the full
// width; divisions truncate. Every size must be positive.
FrameFit FitFrame(int64_t srcWidth, int64_t srcHeight, int64_t outWidth, int64_t outHeight);
