// The Vulkan loader, opened by soname the first time it is needed, and what can be asked of it
// without a device.
#pragma once

#include <vector>

#include "gpu/vulkan_functions.h"

namespace gpu {

// Loads libvulkan.so.1 and resolves vkGetInstanceProcAddr and vkCreateInstance; true once both
// are there. Safe from concurrent threads; a failure is tried again on the next call.
bool LoadVulkanLoader();
// Null until LoadVulkanLoader succeeded.
PFN_vkGetInstanceProcAddr VulkanGetInstanceProcAddr();
PFN_vkCreateInstance VulkanCreateInstance();

// The types of the physical devices in the order the loader lists them (the index FFmpeg reads
// from a device text); empty when there is no loader or instance.
std::vector<VkPhysicalDeviceType> ListPhysicalDeviceTypes();

}  // namespace gpu
