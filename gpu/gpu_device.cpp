// The converters' device, read from FFmpeg's Vulkan device context.
#include "gpu/gpu_device.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vulkan.h>
}

namespace gpu {

namespace {

// Wraps the Vulkan device inside an FFmpeg device context and answers questions about it. Open
// checks the context, loads the entry points, then copies identity, limits, memory types and
// extension flags into the object, so SameDevice and FindMemoryType need no Vulkan call. Enabled
// searches the extensions that were turned on for the device, while RenderNode asks what the
// physical device supports. A context made by CreateVulkanDeviceContext can be handed to Open.
bool Enabled(const AVVulkanDeviceContext* hw, const char* extension) {
  for (int i = 0; i < hw->nb_enabled_dev_extensions; ++i) {
    if (std::strcmp(hw->enabled_dev_extensions[i], extension) == 0) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<GpuDevice> GpuDevice::Open(AVBufferRef* device_context) {
  if (device_context == nullptr || device_context->data == nullptr) return nullptr;
  const auto* context = reinterpret_cast<const AVHWDeviceContext*>(device_context->data);
  if (context->type != AV_HWDEVICE_TYPE_VULKAN || context->hwctx == nullptr) return nullptr;
  const auto* hw = static_cast<const AVVulkanDeviceContext*>(context->hwctx);
  // Queue 0 of this family is fetched below, so the family must have at least one queue.
  if (hw->queue_family_index < 0 || hw->nb_graphics_queues < 1) return nullptr;

  std::unique_ptr<GpuDevice> device(new GpuDevice());
  // Loading comes first because the queries below go through vk_.
  if (!LoadInstanceFunctions(hw->get_proc_addr, hw->inst, &device->vk_) ||
      !LoadDeviceFunctions(hw->act_dev, &device->vk_)) {
    return nullptr;
  }
  device->device_ = hw->act_dev;
  device->physical_device_ = hw->phys_dev;
  device->queue_family_ = static_cast<uint32_t>(hw->queue_family_index);
  device->vk_.vkGetDeviceQueue(hw->act_dev, device->queue_family_, 0, &device->queue_);

  VkPhysicalDeviceIDProperties ids = {};
  ids.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
  VkPhysicalDeviceProperties2 properties = {};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  properties.pNext = &ids;
  device->vk_.vkGetPhysicalDeviceProperties2(hw->phys_dev, &properties);
  std::memcpy(device->device_uuid_, ids.deviceUUID, VK_UUID_SIZE);
  std::memcpy(device->driver_uuid_, ids.driverUUID, VK_UUID_SIZE);
  device->max_image_dimension_ = properties.properties.limits.maxImageDimension2D;
  device->vk_.vkGetPhysicalDeviceMemoryProperties(hw->phys_dev, &device->memory_);
  device->has_drm_import_ = device->vk_.vkGetMemoryFdPropertiesKHR != nullptr &&
                            Enabled(hw, VK_EXT_EXTERNAL_MEMORY_DMA_BUF_EXTENSION_NAME) &&
                            Enabled(hw, VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME);
  if (Enabled(hw, VK_EXT_QUEUE_FAMILY_FOREIGN_EXTENSION_NAME)) {
    device->foreign_queue_family_ = VK_QUEUE_FAMILY_FOREIGN_EXT;
  }
  // has_external_memory_fd() tests this pointer, so clearing it is what switches fd sharing off;
  // GpuImage then refuses specs with external handle types.
  if (!Enabled(hw, VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME)) {
    device->vk_.vkGetMemoryFdKHR = nullptr;
    device->vk_.vkGetMemoryFdPropertiesKHR = nullptr;
  }
  // The reference keeps the VkDevice alive for as long as this object exists. It is taken last, so
  // the earlier returns have none to give back.
  device->context_.reset(av_buffer_ref(device_context));
  if (!device->context_) return nullptr;
  return device;
}

GpuDevice::~GpuDevice() = default;

// Both must match: Vulkan lets opaque memory handles pass only between devices with equal device
// and driver UUIDs.
bool GpuDevice::SameDevice(const uint8_t* device_uuid, const uint8_t* driver_uuid) const {
  return std::memcmp(device_uuid, device_uuid_, VK_UUID_SIZE) == 0 &&
         std::memcmp(driver_uuid, driver_uuid_, VK_UUID_SIZE) == 0;
}

// Bit i of `type_bits` stands for memory type i: 0b1010 leaves types 1 and 3, tried in that order.
// With `flags` 0 the first permitted type wins.
int GpuDevice::FindMemoryType(uint32_t type_bits, VkMemoryPropertyFlags flags) const {
  for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
    if ((type_bits & (1u << i)) != 0 && (memory_.memoryTypes[i].propertyFlags & flags) == flags) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string RenderNode(const GpuDevice& device) {
  const VulkanFunctions& vk = device.vk();
  uint32_t count = 0;
  if (vk.vkEnumerateDeviceExtensionProperties(device.physical_device(), nullptr, &count, nullptr) !=
      VK_SUCCESS) {
    return "";
  }
  std::vector<VkExtensionProperties> extensions(count);
  // If the list grew between the two calls the result is VK_INCOMPLETE, which counts as a failure
  // here.
  if (vk.vkEnumerateDeviceExtensionProperties(device.physical_device(), nullptr, &count,
                                              extensions.data()) != VK_SUCCESS) {
    return "";
  }
  bool has_drm = false;
  for (const VkExtensionProperties& extension : extensions) {
    has_drm = has_drm ||
              std::strcmp(extension.extensionName, VK_EXT_PHYSICAL_DEVICE_DRM_EXTENSION_NAME) == 0;
  }
  // Chaining the DRM properties is valid only where the extension exists.
  if (!has_drm) return "";
  VkPhysicalDeviceDrmPropertiesEXT drm = {};
  drm.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT;
  VkPhysicalDeviceProperties2 properties = {};
  properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  properties.pNext = &drm;
  vk.vkGetPhysicalDeviceProperties2(device.physical_device(), &properties);
  if (drm.hasRender == VK_FALSE) return "";
  return "/dev/dri/renderD" + std::to_string(drm.renderMinor);
}

BufferRefPtr CreateVulkanDeviceContext(const char* device, int* error) {
  AVBufferRef* context = nullptr;
  const int result = av_hwdevice_ctx_create(&context, AV_HWDEVICE_TYPE_VULKAN, device, nullptr, 0);
  // The result is stored on success too, so a caller's old error value does not linger.
  if (error != nullptr) *error = result;
  if (result < 0) return nullptr;
  return BufferRefPtr(context);
}

}  // namespace gpu
