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
               error, AvErrorText(error).c_str());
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
  FramePtr mapped(av_frame_alloc());
  if (!mapped) return Fail("av_frame_alloc", AVERROR(ENOMEM));
  mapped->format = AV_PIX_FMT_DRM_PRIME;
  int result = av_hwframe_map(mapped.get(), frame, AV_HWFRAME_MAP_READ);
  if (result < 0) return Fail("av_hwframe_map", result);
  const auto* drm = reinterpret_cast<const AVDRMFrameDescriptor*>(mapped->data[0]);
  // Each picture plane becomes an image of its own, described by the memory planes its modifier
  // has (a compressed one adds metadata planes). Separate layers (luma, chroma) carry all of
  // them; one composed layer of two planes is taken plane by plane, which only a modifier of
  // one memory plane per picture plane allows, and each plane's memory planes share one object.
  const bool separate = drm->nb_layers >= 2;
  if (!separate && (drm->nb_layers != 1 || drm->layers[0].nb_planes != 2)) {
    return Fail("DRM planes", AVERROR(EINVAL));
  }
  const gpu::VulkanFunctions& vk = device_->vk();
  for (int i = 0; i < 2; ++i) {
    const AVDRMLayerDescriptor& layer = drm->layers[separate ? i : 0];
    const int first = separate ? 0 : i;
    const int count = separate ? layer.nb_planes : 1;
    if (count < 1 || count > AV_DRM_MAX_PLANES) return Fail("DRM planes", AVERROR(EINVAL));
    const int object_index = layer.planes[first].object_index;
    if (object_index < 0 || object_index >= drm->nb_objects) {
      return Fail("DRM objects", AVERROR(EINVAL));
    }
    VkSubresourceLayout layouts[AV_DRM_MAX_PLANES] = {};
    for (int p = 0; p < count; ++p) {
      const AVDRMPlaneDescriptor& plane = layer.planes[first + p];
      if (plane.object_index != object_index) return Fail("DRM objects", AVERROR(EINVAL));
      layouts[p].offset = static_cast<VkDeviceSize>(plane.offset);
      layouts[p].rowPitch = static_cast<VkDeviceSize>(plane.pitch);
    }
    const AVDRMObjectDescriptor* object = &drm->objects[object_index];
    VkImageDrmFormatModifierExplicitCreateInfoEXT modifier = {};
    modifier.sType = VK_STRUCTURE_TYPE_IMAGE_DRM_FORMAT_MODIFIER_EXPLICIT_CREATE_INFO_EXT;
    modifier.drmFormatModifier = object->format_modifier;
    modifier.drmFormatModifierPlaneCount = static_cast<uint32_t>(count);
    modifier.pPlaneLayouts = layouts;
    gpu::ImageSpec spec;
    spec.format = formats[i];
    spec.width = i == 0 ? frames->width : (frames->width + 1) / 2;
    spec.height = i == 0 ? frames->height : (frames->height + 1) / 2;
    spec.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    spec.external = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
    spec.tiling = VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT;
    spec.create_next = &modifier;
    const int fd = dup(object->fd);
    if (fd < 0) return Fail("dup", AVERROR(errno));
    VkMemoryFdPropertiesKHR properties = {};
    properties.sType = VK_STRUCTURE_TYPE_MEMORY_FD_PROPERTIES_KHR;
    VkResult vk_result = vk.vkGetMemoryFdPropertiesKHR(
        device_->device(), VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, fd, &properties);
    if (vk_result != VK_SUCCESS) {
      close(fd);
      return Fail("dma-buf memory type", AVERROR(EINVAL));
    }
    // The type must suit both the dma-buf and the image made on it.
    vk_result =
        planes_[i].ImportAnyType(device_, spec, fd, object->size, properties.memoryTypeBits);
    if (vk_result != VK_SUCCESS) return Fail("dma-buf import", AVERROR(EIO));
    planes->image[i] = planes_[i].image();
    planes->format[i] = formats[i];
    // Decoded by another API: taken over with its contents (GENERAL, from the foreign family),
    // never as UNDEFINED, which lets the driver discard them.
    planes->layout[i] = VK_IMAGE_LAYOUT_GENERAL;
  }
  planes->src_family = device_->foreign_queue_family();
  planes->width = static_cast<uint32_t>(frames->width);
  planes->height = static_cast<uint32_t>(frames->height);
  planes->vk_frame = nullptr;
  mapped_ = std::move(mapped);
  return true;
}
