// Uploads software frames (NV12, P010) into FFmpeg Vulkan frames and waits until the upload is
// done: FFmpeg runs it on after av_hwframe_transfer_data returns, reading the software frame,
// which must therefore live until then (lavapipe crashes otherwise).
#pragma once

#include <memory>

#include "gpu/gpu_device.h"

class FrameUploader {
 public:
  // For frames of the Vulkan device of `device_context` (referenced while this object lives).
  explicit FrameUploader(AVBufferRef* device_context);

  // Copies `software` into `frame` (a frame of a VULKAN frames context on that device) and waits
  // for the frame's semaphores: 0, or an AVERROR.
  int Upload(AVFrame* frame, const AVFrame* software);

 private:
  std::unique_ptr<gpu::GpuDevice> device_;
};
