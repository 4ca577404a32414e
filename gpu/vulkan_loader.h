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

// An instance of API 1.2 (what FFmpeg's Vulkan device asks for) without layers or extensions,
// with its entry points in `vk` (after LoadVulkanLoader): VK_SUCCESS or the failure's VkResult.
// The caller destroys it with vk->vkDestroyInstance.
VkResult CreateLoaderInstance(VkInstance* instance, VulkanFunctions* vk);

// The physical devices of `instance` in the order the loader lists them: the index FFmpeg reads
// from a device text.
std::vector<VkPhysicalDevice> EnumeratePhysicalDevices(const VulkanFunctions& vk,
                                                       VkInstance instance);

// The types of the physical devices in that order; empty when there is no loader or instance.
std::vector<VkPhysicalDeviceType> ListPhysicalDeviceTypes();

}  // namespace gpu
