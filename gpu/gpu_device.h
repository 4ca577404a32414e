// A Vulkan device as the converters use it: taken from an FFmpeg Vulkan device context, on which
// it holds a reference, so every object made on it dies before its VkDevice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpu/ffmpeg_ptr.h"
#include "gpu/vulkan_functions.h"

namespace gpu {

class GpuDevice {
 public:
  // The device of `device_context` (an AV_HWDEVICE_TYPE_VULKAN context, referenced); null when it
  // is none, has no graphics queue or lacks an entry point.
  static std::unique_ptr<GpuDevice> Open(AVBufferRef* device_context);
  ~GpuDevice();
  GpuDevice(const GpuDevice&) = delete;
  GpuDevice& operator=(const GpuDevice&) = delete;

  const VulkanFunctions& vk() const { return vk_; }
  VkDevice device() const { return device_; }
  VkPhysicalDevice physical_device() const { return physical_device_; }
  VkQueue queue() const { return queue_; }
  uint32_t queue_family() const { return queue_family_; }
  AVBufferRef* context() const { return context_.get(); }
  const uint8_t* device_uuid() const { return device_uuid_; }
  const uint8_t* driver_uuid() const { return driver_uuid_; }
  uint32_t max_image_dimension() const { return max_image_dimension_; }
  // VK_KHR_external_memory_fd is enabled: images can be exported and imported as fds.
  bool has_external_memory_fd() const { return vk_.vkGetMemoryFdKHR != nullptr; }
  // dma-buf planes with explicit DRM modifiers can be imported (the VAAPI frame path).
  bool has_drm_import() const { return has_drm_import_; }
  // The queue family that images of another API (dma-bufs) are acquired from: the foreign one
  // when its extension is enabled, else the external one.
  uint32_t foreign_queue_family() const { return foreign_queue_family_; }
  // True when `device_uuid` and `driver_uuid` name this device and driver.
  bool SameDevice(const uint8_t* device_uuid, const uint8_t* driver_uuid) const;

  // The first memory type among `type_bits` with all of `flags`, or -1.
  int FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags flags) const;

 private:
  GpuDevice() = default;

  BufferRefPtr context_;
  VulkanFunctions vk_;
  VkDevice device_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t queue_family_ = 0;
  uint8_t device_uuid_[VK_UUID_SIZE] = {};
  uint8_t driver_uuid_[VK_UUID_SIZE] = {};
  uint32_t max_image_dimension_ = 0;
  bool has_drm_import_ = false;
  uint32_t foreign_queue_family_ = VK_QUEUE_FAMILY_EXTERNAL;
  VkPhysicalDeviceMemoryProperties memory_ = {};
};

// The DRM render node of the device ("/dev/dri/renderD128"), where VAAPI decodes for it; empty
// when it has none or does not say (no VK_EXT_physical_device_drm).
std::string RenderNode(const GpuDevice& device);

// An FFmpeg Vulkan device context on physical device `device` (its index as decimal text, null
// for FFmpeg's choice); null on failure, with FFmpeg's result in `*error` when given.
BufferRefPtr CreateVulkanDeviceContext(const char* device, int* error = nullptr);

}  // namespace gpu
