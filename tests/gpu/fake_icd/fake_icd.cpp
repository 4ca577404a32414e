// A Vulkan driver that hangs: the loader's first call into it sleeps for ORVEL_FAKE_ICD_SLEEP_MS
// (default 4000) and then refuses, so vkCreateInstance blocks as a stuck driver would.
#include <vulkan/vulkan.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" {

__attribute__((visibility("default"))) VkResult vk_icdNegotiateLoaderICDInterfaceVersion(
    uint32_t* /*version*/) {
  const char* sleep = std::getenv("ORVEL_FAKE_ICD_SLEEP_MS");
  std::this_thread::sleep_for(
      std::chrono::milliseconds(sleep != nullptr ? std::atoi(sleep) : 4000));
  return VK_ERROR_INCOMPATIBLE_DRIVER;
}

__attribute__((visibility("default"))) PFN_vkVoidFunction vk_icdGetInstanceProcAddr(
    VkInstance /*instance*/, const char* /*name*/) {
  return nullptr;
}

}  // extern "C"
