// VAAPI frames on Vulkan: av_hwframe_map to DRM PRIME, then one image per plane bound to the
// plane's dma-buf.
#include "gpu/drm_frame_import.h"

#include <unistd.h>

#include "core/trace_log.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_drm.h>
}

bool DrmFrameImport::Fail(const char* step, int error) {
  mapped_.reset();
  planes_[0].Release();
  planes_[1].Release();
  if (!failure_logged_) {
    failure_logged_ = true;
    TraceWrite(TRACE_LEVEL_ERROR, false, "[warn] DrmFrameImport-%p %s failed: %d (%s)", this, step,
               error, gpu::AvErrorText(error).c_str());
  }
  return false;
}

bool DrmFrameImport::Import(const AVFrame* frame, FramePlanes* planes) {
  if (!device_->has_drm_import()) return Fail("dma-buf import", AVERROR(ENOSYS));
  if (frame->hw_frames_ctx == nullptr) return Fail("frames context", AVERROR(EINVAL));
  const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
  const VkFormat* formats = av_vkfmt_from_pixfmt(frames->sw_format);
  if (formats == nullptr ||
      (frames->sw_format != AV_PIX_FMT_NV12 && frames->sw_format != AV_PIX_FMT_P010)) {
    return Fail("format", AVERROR(EINVAL));
  }
  gpu::AvFramePtr mapped(av_frame_alloc());
  if (!mapped) return Fail("av_frame_alloc", AVERROR(ENOMEM));
  mapped->format = AV_PIX_FMT_DRM_PRIME;
  int result = av_hwframe_map(mapped.get(), frame, AV_HWFRAME_MAP_READ);
  if (result < 0) return Fail("av_hwframe_map", result);
  const auto* drm = reinterpret_cast<const AVDRMFrameDescriptor*>(mapped->data[0]);
  int plane_count = 0;
  const AVDRMPlaneDescriptor* plane_of[2] = {};
  const AVDRMObjectDescriptor* object_of[2] = {};
  for (int l = 0; l < drm->nb_layers && plane_count < 2; ++l) {
    for (int p = 0; p < drm->layers[l].nb_planes && plane_count < 2; ++p) {
      plane_of[plane_count] = &drm->layers[l].planes[p];
      object_of[plane_count] = &drm->objects[drm->layers[l].planes[p].object_index];
      ++plane_count;
    }
  }
  if (plane_count != 2) return Fail("DRM planes", AVERROR(EINVAL));
  const gpu::VulkanFunctions& vk = device_->vk();
  for (int i = 0; i < 2; ++i) {
    VkSubresourceLayout layout = {};
    layout.offset = static_cast<VkDeviceSize>(plane_of[i]->offset);
    layout.rowPitch = static_cast<VkDeviceSize>(plane_of[i]->pitch);
    VkImageDrmFormatModifierExplicitCreateInfoEXT modifier = {};
    modifier.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT;
    modifier.drmFormatModifier = object_of[i]->format_modifier;
    modifier.drmFormatModifierPlaneCount = 1;
    modifier.pPlaneLayouts = &layout;
    gpu::ImageSpec spec;
    spec.format = formats[i];
    spec.width = i == 0 ? frames->width : (frames->width + 1) / 2;
    spec.height = i == 0 ? frames->height : (frames->height + 1) / 2;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    spec.external = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    spec.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
    spec.create_next = &modifier;
    const int fd = dup(object_of[i]->fd);
    if (fd < 0) return Fail("dup", AVERROR(errno));
    VkMemoryFdPropertiesKHR properties = {};
    properties.sType = VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR;
    VkResult vk_result = vk.vkGetMemoryFdPropertiesKHR(
        device_->device(), VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd, &properties);
    const int type =
        vk_result == VK_SUCCESS ? device_->FindMemoryType(properties.memoryTypeBits, 0) : -1;
    if (type < 0) {
      close(fd);
      return Fail("dma-buf memory type", AVERROR(EINVAL));
    }
    vk_result =
        planes_[i].Import(device_, spec, fd, object_of[i]->size, static_cast<uint32_t>(type));
    if (vk_result != VK_SUCCESS) return Fail("dma-buf import", AVERROR(EIO));
    planes->image[i] = planes_[i].image();
    planes->format[i] = formats[i];
    planes->layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
  }
  planes->width = static_cast<uint32_t>(frames->width);
  planes->height = static_cast<uint32_t>(frames->height);
  planes->vk_frame = nullptr;
  mapped_ = std::move(mapped);
  return true;
}
