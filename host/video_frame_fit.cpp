// The fit of a frame into the output area.
#include "host/video_frame_fit.h"

FrameFit FitFrame(int64_t srcWidth, int64_t srcHeight, int64_t outWidth, int64_t outHeight) {
  if (outWidth * srcHeight > srcWidth * outHeight) {
    const int64_t width = srcWidth * outHeight / srcHeight;
    return FrameFit{width, outHeight, (outWidth - width) / 2, 0};
  }
  const int64_t height = outWidth * srcHeight / srcWidth;
  return FrameFit{outWidth, height, 0, (outHeight - height) / 2};
}
