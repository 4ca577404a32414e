// Software frames of any pixel format made into Vulkan frames that the converters read: turned
// into NV12 (P010 above 8 bits) in a reused scratch frame, then uploaded and waited for.
#pragma once

#include <memory>

#include "gpu/ffmpeg_ptr.h"
#include "gpu/frame_upload.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

class SoftwareFrameUpload {
 public:
  // For frames of the Vulkan device of `device_context` (referenced while this object lives).
  explicit SoftwareFrameUpload(AVBufferRef* device_context);
  ~SoftwareFrameUpload();
  SoftwareFrameUpload(const SoftwareFrameUpload&) = delete;
  SoftwareFrameUpload& operator=(const SoftwareFrameUpload&) = delete;

  // The Vulkan frame that holds `frame`'s picture, sized as the picture (its surface is rounded up
  // to 16, as decoder surfaces are), or null (logged). It is this object's, valid until the next
  // call.
  AVFrame* Upload(const AVFrame* frame);

 private:
  // The frames context and the scratch frame for pictures of `frame`'s size in `sw_format`.
  bool Prepare(const AVFrame* frame, AVPixelFormat sw_format);

  BufferRefPtr device_;
  FrameUploader uploader_;
  BufferRefPtr frames_;  // VULKAN frames of sw_format_, width_ x height_
  AVPixelFormat sw_format_ = AV_PIX_FMT_NONE;
  int width_ = 0;
  int height_ = 0;
  FramePtr scratch_;
  FramePtr surface_;  // the Vulkan frame of the picture being converted
  SwsContextPtr scaler_;
};
