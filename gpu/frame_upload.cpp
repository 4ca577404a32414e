// Vulkan frame uploads that return only once the GPU has the picture.
#include "gpu/frame_upload.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vulkan.h>
#include <libavutil/pixdesc.h>
}

// Pairs a device opened from FFmpeg's context with one blocking call. Open may yield null, which
// the constructor can't report, so Upload checks for it each time.
FrameUploader::FrameUploader(AVBufferRef* device_context)
    : device_(gpu::GpuDevice::Open(device_context)) {}

int FrameUploader::Upload(AVFrame* frame, const AVFrame* software) {
  if (!device_ || frame == nullptr || software == nullptr || frame->format != AV_PIX_FMT_VULKAN ||
      frame->data[0] == nullptr) {
    return AVERROR(EINVAL);
  }
  // The transfer raises the frame's semaphore values, so they are read only afterwards; the wait
  // then covers this upload.
  const int result = av_hwframe_transfer_data(frame, software, 0);
  if (result < 0) return result;
  auto* vk_frame = reinterpret_cast<AVVkFrame*>(frame->data[0]);
  const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
  const int planes = av_pix_fmt_count_planes(frames->sw_format);
  VkSemaphoreWaitInfo wait = {};
  wait.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
  // A plane count of zero or below, FFmpeg's error result, becomes 1, because Vulkan requires at
  // least one semaphore here.
  wait.semaphoreCount = static_cast<uint32_t>(planes > 0 ? planes : 1);
  wait.pSemaphores = vk_frame->sem;
  wait.pValues = vk_frame->sem_value;
  return device_->vk().vkWaitSemaphores(device_->device(), &wait, UINT64_MAX) == VK_SUCCESS
             ? 0
             : AVERROR(EIO);
}
