// The loader's two entry points, kept for the life of the process.
#include "gpu/vulkan_loader.h"

#include <atomic>
#include <mutex>

#include "platform/library.h"

namespace gpu {

namespace {

// Written once both resolve, under the lock; read by workers of several pre-checks at once.
std::atomic<PFN_vkGetInstanceProcAddr> g_get_instance_proc{nullptr};
std::atomic<PFN_vkCreateInstance> g_create_instance{nullptr};
// Held for the whole load, so simultaneous first callers take turns and the later ones find the
// pointers already set.
std::mutex g_load_mutex;

}  // namespace

bool LoadVulkanLoader() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  if (g_get_instance_proc.load() != nullptr && g_create_instance.load() != nullptr) return true;
  // By soname only, and never closed: a worker left running may still be inside it.
  void* library = platform::LoadSystemLibrary("libvulkan.so.1");
  if (library == nullptr) return false;
  auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
      platform::GetLibraryProc(library, "vkGetInstanceProcAddr"));
  if (get_proc == nullptr) return false;
  // vkCreateInstance is among the few commands that may be looked up with a null instance; nearly
  // all others need a real one.
  auto create_instance =
      reinterpret_cast<PFN_vkCreateInstance>(get_proc(VK_NULL_HANDLE, "vkCreateInstance"));
  if (create_instance == nullptr) return false;
  // Stored first: CreateLoaderInstance reads g_get_instance_proc before this pointer, so if it
  // sees that one set, this one is set too.
  g_create_instance.store(create_instance);
  g_get_instance_proc.store(get_proc);
  return true;
}

PFN_vkGetInstanceProcAddr VulkanGetInstanceProcAddr() { return g_get_instance_proc.load(); }

PFN_vkCreateInstance VulkanCreateInstance() { return g_create_instance.load(); }

VkResult CreateLoaderInstance(VkInstance* instance, VulkanFunctions* vk) {
  const PFN_vkGetInstanceProcAddr get_proc = VulkanGetInstanceProcAddr();
  const PFN_vkCreateInstance create_instance = VulkanCreateInstance();
  if (get_proc == nullptr || create_instance == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
  VkApplicationInfo application = {};
  application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  // Also needed by the function table, which asks for names such as vkWaitSemaphores without a KHR
  // suffix, core only since 1.2.
  application.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &application;
  *instance = VK_NULL_HANDLE;
  const VkResult result = create_instance(&info, nullptr, instance);
  if (result != VK_SUCCESS) return result;
  if (!LoadInstanceFunctions(get_proc, *instance, vk)) {
    // Looked up afresh, since vkDestroyInstance may be the very entry the table lacks. The caller
    // gets a null handle on failure, so the instance has to be destroyed here.
    auto destroy =
        reinterpret_cast<PFN_vkDestroyInstance>(get_proc(*instance, "vkDestroyInstance"));
    if (destroy != nullptr) destroy(*instance, nullptr);
    *instance = VK_NULL_HANDLE;
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  return VK_SUCCESS;
}

std::vector<VkPhysicalDevice> EnumeratePhysicalDevices(const VulkanFunctions& vk,
                                                       VkInstance instance) {
  // Starts at 0, so a failed count query yields an empty list.
  uint32_t count = 0;
  vk.vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> physicals(count);
  vk.vkEnumeratePhysicalDevices(instance, &count, physicals.data());
  // The second call writes back how many handles it filled in; if that is fewer than first
  // counted, the null tail is cut off.
  physicals.resize(count);
  return physicals;
}

std::vector<VkPhysicalDeviceType> ListPhysicalDeviceTypes() {
  std::vector<VkPhysicalDeviceType> types;
  VkInstance instance = VK_NULL_HANDLE;
  VulkanFunctions vk;
  // The loader has to come first, as CreateLoaderInstance only reads the pointers it stored. On
  // either failure no instance is left to destroy.
  if (!LoadVulkanLoader() || CreateLoaderInstance(&instance, &vk) != VK_SUCCESS) return types;
  for (VkPhysicalDevice physical : EnumeratePhysicalDevices(vk, instance)) {
    VkPhysicalDeviceProperties properties = {};
    vk.vkGetPhysicalDeviceProperties(physical, &properties);
    types.push_back(properties.deviceType);
  }
  // The physical device handles end with the instance, so only their types are returned.
  vk.vkDestroyInstance(instance, nullptr);
  return types;
}

}  // namespace gpu
