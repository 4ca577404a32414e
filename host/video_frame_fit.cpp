// The fit of a frame into the output area.
#include "host/video_frame_fit.h"

FrameFit FitFrame(int32_t srcWidth, int32_t srcHeight, int32_t outWidth, int32_t outHeight) {
  if (srcWidth <= 0 || srcHeight <= 0 || outWidth <= 0 || outHeight <= 0) return FrameFit{};
  // Each product of two sizes below 2^31 stays below 2^62.
  const int64_t src_w = srcWidth, src_h = srcHeight, out_w = outWidth, out_h = outHeight;
  if (out_w * src_h > src_w * out_h) {
    const int64_t width = src_w * out_h / src_h;
    return FrameFit{width, out_h, (out_w - width) / 2, 0};
  }
  const int64_t height = out_w * src_h / src_w;
  return FrameFit{out_w, height, 0, (out_h - height) / 2};
}
