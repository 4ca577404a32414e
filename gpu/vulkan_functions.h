// The Vulkan entry points this layer calls, resolved at run time through vkGetInstanceProcAddr and
// vkGetDeviceProcAddr: nothing links libvulkan, so its absence is a failure the code reports.
#pragma once

#include <vulkan/vulkan.h>

#define ORVEL_VK_INSTANCE_FUNCTIONS(X)         \
  X(vkDestroyInstance)                         \
  X(vkEnumeratePhysicalDevices)                \
  X(vkGetPhysicalDeviceProperties)             \
  X(vkGetPhysicalDeviceProperties2)            \
  X(vkGetPhysicalDeviceFeatures2)              \
  X(vkGetPhysicalDeviceQueueFamilyProperties)  \
  X(vkGetPhysicalDeviceFormatProperties)       \
  X(vkGetPhysicalDeviceImageFormatProperties2) \
  X(vkGetPhysicalDeviceMemoryProperties)       \
  X(vkEnumerateDeviceExtensionProperties)      \
  X(vkCreateDevice)                            \
  X(vkGetDeviceProcAddr)

#define ORVEL_VK_DEVICE_FUNCTIONS(X) \
  X(vkDestroyDevice)                 \
  X(vkGetDeviceQueue)                \
  X(vkQueueSubmit)                   \
  X(vkQueueWaitIdle)                 \
  X(vkDeviceWaitIdle)                \
  X(vkCreateImage)                   \
  X(vkDestroyImage)                  \
  X(vkGetImageMemoryRequirements2)   \
  X(vkBindImageMemory)               \
  X(vkCreateImageView)               \
  X(vkDestroyImageView)              \
  X(vkCreateBuffer)                  \
  X(vkDestroyBuffer)                 \
  X(vkGetBufferMemoryRequirements)   \
  X(vkBindBufferMemory)              \
  X(vkAllocateMemory)                \
  X(vkFreeMemory)                    \
  X(vkMapMemory)                     \
  X(vkUnmapMemory)                   \
  X(vkCreateSampler)                 \
  X(vkDestroySampler)                \
  X(vkCreateShaderModule)            \
  X(vkDestroyShaderModule)           \
  X(vkCreateDescriptorSetLayout)     \
  X(vkDestroyDescriptorSetLayout)    \
  X(vkCreatePipelineLayout)          \
  X(vkDestroyPipelineLayout)         \
  X(vkCreateGraphicsPipelines)       \
  X(vkDestroyPipeline)               \
  X(vkCreateRenderPass)              \
  X(vkDestroyRenderPass)             \
  X(vkCreateFramebuffer)             \
  X(vkDestroyFramebuffer)            \
  X(vkCreateDescriptorPool)          \
  X(vkDestroyDescriptorPool)         \
  X(vkAllocateDescriptorSets)        \
  X(vkUpdateDescriptorSets)          \
  X(vkCreateCommandPool)             \
  X(vkDestroyCommandPool)            \
  X(vkAllocateCommandBuffers)        \
  X(vkResetCommandBuffer)            \
  X(vkBeginCommandBuffer)            \
  X(vkEndCommandBuffer)              \
  X(vkCreateFence)                   \
  X(vkDestroyFence)                  \
  X(vkResetFences)                   \
  X(vkWaitForFences)                 \
  X(vkWaitSemaphores)                \
  X(vkCmdPipelineBarrier)            \
  X(vkCmdClearColorImage)            \
  X(vkCmdCopyImage)                  \
  X(vkCmdCopyImageToBuffer)          \
  X(vkCmdBeginRenderPass)            \
  X(vkCmdEndRenderPass)              \
  X(vkCmdBindPipeline)               \
  X(vkCmdBindDescriptorSets)         \
  X(vkCmdBindVertexBuffers)          \
  X(vkCmdSetViewport)                \
  X(vkCmdSetScissor)                 \
  X(vkCmdDraw)

// Entry points of device extensions: null when the device has not enabled the extension.
#define ORVEL_VK_DEVICE_EXTENSION_FUNCTIONS(X) \
  X(vkGetMemoryFdKHR)                          \
  X(vkGetMemoryFdPropertiesKHR)

namespace gpu {

struct VulkanFunctions {
#define ORVEL_VK_MEMBER(name) PFN_##name name = nullptr;
  ORVEL_VK_INSTANCE_FUNCTIONS(ORVEL_VK_MEMBER)
  ORVEL_VK_DEVICE_FUNCTIONS(ORVEL_VK_MEMBER)
  ORVEL_VK_DEVICE_EXTENSION_FUNCTIONS(ORVEL_VK_MEMBER)
#undef ORVEL_VK_MEMBER
};

// Resolves the instance-level entry points of `instance`; false when any is missing.
bool LoadInstanceFunctions(PFN_vkGetInstanceProcAddr get_proc, VkInstance instance,
                           VulkanFunctions* vk);

// Resolves the device-level entry points of `device` (after LoadInstanceFunctions); false when
// a core one is missing (extension ones may stay null).
bool LoadDeviceFunctions(VkDevice device, VulkanFunctions* vk);

}  // namespace gpu
