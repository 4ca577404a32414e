// Resolving the entry-point table: every name must resolve, so a call never goes through null.
#include "gpu/vulkan_functions.h"

namespace gpu {

// Fills the table of Vulkan entry points by expanding the header's name lists, so a name added to
// a list is both declared and loaded. The instance pass must come first, because it supplies the
// vkGetDeviceProcAddr that the device pass looks its names up with.
bool LoadInstanceFunctions(PFN_vkGetInstanceProcAddr get_proc, VkInstance instance,
                           VulkanFunctions* vk) {
  if (get_proc == nullptr || instance == VK_NULL_HANDLE) return false;
  bool complete = true;
// A missing name makes the result false but does not end the pass: later names are still resolved.
#define ORVEL_VK_LOAD(name)                                           \
  vk->name = reinterpret_cast<PFN_##name>(get_proc(instance, #name)); \
  complete = complete && vk->name != nullptr;
  ORVEL_VK_INSTANCE_FUNCTIONS(ORVEL_VK_LOAD)
#undef ORVEL_VK_LOAD
  return complete;
}

bool LoadDeviceFunctions(VkDevice device, VulkanFunctions* vk) {
  if (vk->vkGetDeviceProcAddr == nullptr || device == VK_NULL_HANDLE) return false;
  bool complete = true;
#define ORVEL_VK_LOAD(name)                                                        \
  vk->name = reinterpret_cast<PFN_##name>(vk->vkGetDeviceProcAddr(device, #name)); \
  complete = complete && vk->name != nullptr;
  ORVEL_VK_DEVICE_FUNCTIONS(ORVEL_VK_LOAD)
#undef ORVEL_VK_LOAD
#define ORVEL_VK_LOAD_OPTIONAL(name) \
  vk->name = reinterpret_cast<PFN_##name>(vk->vkGetDeviceProcAddr(device, #name));
  ORVEL_VK_DEVICE_EXTENSION_FUNCTIONS(ORVEL_VK_LOAD_OPTIONAL)
#undef ORVEL_VK_LOAD_OPTIONAL
  return complete;
}

}  // namespace gpu
