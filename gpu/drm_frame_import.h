// The planes of a VAAPI frame as images of a Vulkan device: the frame is mapped to DRM PRIME and
// each plane's dma-buf imported with its explicit DRM format modifier.
#pragma once

#include "gpu/ffmpeg_ptr.h"
#include "gpu/gpu_image.h"
#include "gpu/texture_source.h"

class DrmFrameImport {
 public:
  explicit DrmFrameImport(const gpu::GpuDevice* device) : device_(device) {}

  // Maps `frame` (AV_PIX_FMT_VAAPI, NV12 or P010) and imports its two planes, replacing the last
  // frame's. False, with nothing held, when the device cannot import dma-bufs or any step fails;
  // the first failure is logged.
  bool Import(const AVFrame* frame, FramePlanes* planes);

 private:
  bool Fail(const char* step, int error);

  const gpu::GpuDevice* device_;
  FramePtr mapped_;
  gpu::GpuImage planes_[2];
  bool failure_logged_ = false;
};
