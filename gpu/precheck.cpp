// The pre-check on Vulkan: the loader by soname, an instance of its own, the adapter by index,
// the device made with what the frame path needs and destroyed at once.
#include "gpu/precheck.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/vulkan_functions.h"
#include "gpu/vulkan_loader.h"
#include "platform/result.h"
#include "platform/thread.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kLogInfo = 32;   // AV_LOG_INFO
constexpr int kLogError = 16;  // AV_LOG_ERROR
// Limits only how long precheck_d3d11va_hw waits in Join; the worker itself has no time limit and
// is not stopped when this runs out.
constexpr uint32_t kWaitMs = 3000;

// What a worker owns: its own copy of the device text, so a caller that timed out may free its
// own.
struct PrecheckParam {
  // A std::string cannot hold null, so this flag carries a null device over to the worker, which
  // passes null on to the check again.
  bool has_device = false;
  std::string device;
  PrecheckSource source = PrecheckSource::kVaapi;
};

// The whole text as a decimal index, or -1: atoi would read "abc" as 0 and overflow on long text.
long AdapterIndex(const char* device) {
  if (device == nullptr || *device == '\0') return -1;
  // strtol reports overflow through errno and leaves errno alone on success, so a value left by an
  // earlier call would be taken for a failure here.
  errno = 0;
  char* end = nullptr;
  const long index = std::strtol(device, &end, 10);
  // Each test refuses a different input: errno a number too long for a long, end == device a text
  // without digits such as "abc", *end trailing characters as in "1x", and the range tests "-1" or
  // anything above INT_MAX. "1" passes with end on the terminator and gives 1. strtol skips
  // leading blanks, so " 1" gives 1 as well.
  if (errno != 0 || end == device || *end != '\0' || index < 0 || index > INT_MAX) return -1;
  return index;
}

// Compares the text and not the pointers, since the driver's names are arrays inside its own
// records.
bool HasExtension(const std::vector<VkExtensionProperties>& extensions, const char* name) {
  for (const auto& extension : extensions) {
    if (std::strcmp(extension.extensionName, name) == 0) return true;
  }
  return false;
}

// What the frame path needs of `physical`, or the VkResult that says what is missing. Fills the
// extensions and the queue family to create the device with.
VkResult CheckVideoSupport(const gpu::VulkanFunctions& vk, VkPhysicalDevice physical,
                           PrecheckSource source, std::vector<const char*>* extensions,
                           uint32_t* queue_family) {
  VkPhysicalDeviceProperties properties = {};
  vk.vkGetPhysicalDeviceProperties(physical, &properties);
  // Tested before the feature query because the Vulkan 1.2 feature structure chained there means
  // something only to a device of that version. The packed number has major above minor above
  // patch, so a plain comparison orders versions: 1.1.300 is below 1.2.0.
  if (properties.apiVersion < VK_API_VERSION_1_2) return VK_ERROR_FEATURE_NOT_PRESENT;

  VkPhysicalDeviceVulkan12Features features12 = {};
  features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  VkPhysicalDeviceFeatures2 features = {};
  features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
  // The driver fills the chained structure along with the outer one. Without this link
  // timelineSemaphore would keep its zero and every device would be refused.
  features.pNext = &features12;
  vk.vkGetPhysicalDeviceFeatures2(physical, &features);
  if (!features12.timelineSemaphore) return VK_ERROR_FEATURE_NOT_PRESENT;

  // Vulkan's two-call pattern: the call with a null array only returns the count, the second fills
  // an array of that size. The extension list below is read in the same way.
  uint32_t family_count = 0;
  vk.vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
  std::vector<VkQueueFamilyProperties> families(family_count);
  vk.vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
  bool found = false;
  // The first family with graphics wins and ends the loop. With families of transfer, graphics
  // plus compute, and graphics, the result is index 1. When none matches, *queue_family is left as
  // the caller set it, and the error return keeps it from being used.
  for (uint32_t i = 0; i < family_count && !found; ++i) {
    if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && families[i].queueCount > 0) {
      *queue_family = i;
      found = true;
    }
  }
  if (!found) return VK_ERROR_FEATURE_NOT_PRESENT;

  // The R8 and R8G8 formats are for the planes of 8-bit frames and the R16 ones for those of
  // 16-bit frames; all four must allow linear filtering when sampled. RGBA is the format drawn
  // into, so it must work as a colour attachment instead.
  const struct {
    VkFormat format;
    VkFormatFeatureFlags features;
  } formats[] = {
      {VK_FORMAT_R8_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT},
      {VK_FORMAT_R8G8_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT},
      {VK_FORMAT_R16_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT},
      {VK_FORMAT_R16G16_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT},
      {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
  };
  for (const auto& format : formats) {
    VkFormatProperties format_properties = {};
    vk.vkGetPhysicalDeviceFormatProperties(physical, format.format, &format_properties);
    // Comparing with the whole mask, not with zero, keeps this right if a row ever asks for more
    // than one bit. Only optimal tiling counts; a format that offers the feature in linear tiling
    // alone fails.
    if ((format_properties.optimalTilingFeatures & format.features) != format.features) {
      return VK_ERROR_FEATURE_NOT_PRESENT;
    }
  }

  // The shared texture: an RGBA image in memory that can be exported as an opaque fd.
  VkPhysicalDeviceExternalImageFormatInfo external_info = {};
  external_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
  external_info.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
  VkPhysicalDeviceImageFormatInfo2 image_info = {};
  image_info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
  // Chaining the handle type makes the query ask about an image with exportable memory. Without it
  // the driver would answer for an ordinary image and the export properties would say nothing.
  image_info.pNext = &external_info;
  image_info.format = VK_FORMAT_R8G8B8A8_UNORM;
  image_info.type = VK_IMAGE_TYPE_2D;
  image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // The same four usages that SharedTexture::Create gives its images. The driver's answer holds
  // for this exact combination, so a usage added there has to be added here too, or the check no
  // longer covers the real texture.
  image_info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  VkExternalImageFormatProperties external_properties = {};
  external_properties.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
  VkImageFormatProperties2 image_properties = {};
  image_properties.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
  image_properties.pNext = &external_properties;
  const VkResult result =
      vk.vkGetPhysicalDeviceImageFormatProperties2(physical, &image_info, &image_properties);
  // An unsupported combination of format, tiling, usage and handle type comes back as an error
  // from the query itself, and that code is passed on unchanged.
  if (result != VK_SUCCESS) return result;
  // Success above is not enough: a handle type can be supported for import alone, so the export
  // bit is tested separately.
  if ((external_properties.externalMemoryProperties.externalMemoryFeatures &
       VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT) == 0) {
    return VK_ERROR_FEATURE_NOT_PRESENT;
  }

  uint32_t extension_count = 0;
  vk.vkEnumerateDeviceExtensionProperties(physical, nullptr, &extension_count, nullptr);
  std::vector<VkExtensionProperties> available(extension_count);
  vk.vkEnumerateDeviceExtensionProperties(physical, nullptr, &extension_count, available.data());
  // Looked up in the list before any device is made, unlike the VAAPI extensions below, whose
  // absence shows up as the error of vkCreateDevice.
  if (!HasExtension(available, VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME)) {
    return VK_ERROR_EXTENSION_NOT_PRESENT;
  }
  extensions->push_back(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME);
  if (source == PrecheckSource::kVaapi) {
    // Asked for whether or not they exist: vkCreateDevice then says which is missing.
    extensions->push_back(VK_EXT_EXTERNAL_MEMORY_DMA_BUF_EXTENSION_NAME);
    extensions->push_back(VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME);
    extensions->push_back(VK_EXT_PHYSICAL_DEVICE_DRM_EXTENSION_NAME);
  }
  return VK_SUCCESS;
}

// Runs the queries first and creates the device from the extensions and queue family they fill in.
// The creation is the real test, since a driver can report support and still fail to make a
// device; no queue is fetched and no work is submitted.
VkResult CreateAndDestroyDevice(const gpu::VulkanFunctions& vk, VkPhysicalDevice physical,
                                PrecheckSource source) {
  std::vector<const char*> extensions;
  uint32_t queue_family = 0;
  VkResult result = CheckVideoSupport(vk, physical, source, &extensions, &queue_family);
  if (result != VK_SUCCESS) return result;
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue = {};
  queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue.queueFamilyIndex = queue_family;
  queue.queueCount = 1;
  queue.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan12Features features12 = {};
  features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
  // Support found by the query does not switch a feature on; it has to be requested here, so the
  // trial device is made with the feature the frame path depends on.
  features12.timelineSemaphore = VK_TRUE;
  VkDeviceCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.pNext = &features12;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkDevice device = VK_NULL_HANDLE;
  result = vk.vkCreateDevice(physical, &info, nullptr, &device);
  if (result != VK_SUCCESS) return result;
  // vkDestroyDevice acts on a device, so its pointer is resolved from the device just made.
  auto destroy =
      reinterpret_cast<PFN_vkDestroyDevice>(vk.vkGetDeviceProcAddr(device, "vkDestroyDevice"));
  if (destroy != nullptr) destroy(device, nullptr);
  return VK_SUCCESS;
}

// Steps 2 to 5 of the check, on an instance of its own: the VkResult of the first failure.
VkResult CreateDevice(const char* device, PrecheckSource source) {
  VkInstance instance = VK_NULL_HANDLE;
  gpu::VulkanFunctions vk;
  VkResult result = gpu::CreateLoaderInstance(&instance, &vk);
  if (result != VK_SUCCESS) return result;
  const std::vector<VkPhysicalDevice> physicals = gpu::EnumeratePhysicalDevices(vk, instance);

  // An adapter only for a device text that names one; else the first hardware device.
  VkPhysicalDevice adapter = VK_NULL_HANDLE;
  // A null text and one that is not an index both become -1 and fall through to the search below,
  // as does an index past the end: "5" with two adapters present selects the first hardware device
  // and does not fail.
  const long index = device != nullptr ? AdapterIndex(device) : -1;
  if (index >= 0 && static_cast<size_t>(index) < physicals.size()) {
    adapter = physicals[static_cast<size_t>(index)];
    VkPhysicalDeviceProperties properties = {};
    vk.vkGetPhysicalDeviceProperties(adapter, &properties);
    av_log(nullptr, kLogInfo, "%s, Pre-check device %04x:%04x (%s)\n", "d3d11va_device_create",
           properties.vendorID, properties.deviceID, properties.deviceName);
  }
  if (adapter == VK_NULL_HANDLE) {
    for (VkPhysicalDevice physical : physicals) {
      VkPhysicalDeviceProperties properties = {};
      vk.vkGetPhysicalDeviceProperties(physical, &properties);
      // The device type matters only in this search. An adapter picked by its index is used even
      // when it is a CPU implementation.
      if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) {
        adapter = physical;
        break;
      }
    }
  }
  // With no adapter at all, or only CPU ones and no index, nothing is created and the result is
  // VK_ERROR_INITIALIZATION_FAILED.
  result = adapter != VK_NULL_HANDLE ? CreateAndDestroyDevice(vk, adapter, source)
                                     : VK_ERROR_INITIALIZATION_FAILED;
  // Success and failure both pass through here, so the result is held until the instance has been
  // destroyed.
  vk.vkDestroyInstance(instance, nullptr);
  return result;
}

}  // namespace

// Workers of several pre-checks may run at once (one left over from a time-out): the loader
// resolves its pointers once, under its own lock.
void load_functions() { gpu::LoadVulkanLoader(); }

int d3d11va_device_create(const char* device, PrecheckSource source) {
  // load_functions returns nothing, so the two pointers are the only sign of success: they are
  // tested before it, to skip loading when an earlier check has done it, and again after it.
  if (gpu::VulkanGetInstanceProcAddr() == nullptr || gpu::VulkanCreateInstance() == nullptr) {
    load_functions();
    if (gpu::VulkanGetInstanceProcAddr() == nullptr || gpu::VulkanCreateInstance() == nullptr) {
      av_log(nullptr, kLogError, "%s, load_functions error\n", __func__);
      return kPrecheckLoadFunctionsError;
    }
  }
  const VkResult result = CreateDevice(device, source);
  if (result == VK_SUCCESS) return 0;
  // VkResult errors are negative. Going through uint32_t first keeps the output at eight hex
  // digits where long has 64 bits: -3 prints as fffffffd, without the sign extended over the upper
  // half.
  av_log(nullptr, kLogError, "%s, Failed to create Direct3D device (%lx)\n", __func__,
         static_cast<unsigned long>(static_cast<uint32_t>(result)));
  return kPrecheckCreateDeviceError;
}

uint32_t d3d11va_precheck_thread_entry(void* param) {
  auto* own = static_cast<PrecheckParam*>(param);
  av_log(nullptr, kLogInfo, "%s, inner start\n", __func__);
  // The device pointer passed here points into own->device, so the record must live until the
  // check has returned and is deleted only after that.
  const int result =
      d3d11va_device_create(own->has_device ? own->device.c_str() : nullptr, own->source);
  av_log(nullptr, kLogInfo, "%s, inner end, ret=%d\n", __func__, result);
  delete own;
  return static_cast<uint32_t>(result);
}

PrecheckResult precheck_d3d11va_hw(const char* device, PrecheckSource source) {
  av_log(nullptr, kLogInfo, "%s, create d3d11va_precheck_thread\n", __func__);
  PrecheckResult result = -1;
  auto* param = new PrecheckParam();
  param->has_device = device != nullptr;
  if (device != nullptr) param->device = device;
  param->source = source;
  platform::Thread thread;
  // Ownership of param depends on this call. If the thread did not start, nobody else will free
  // the record, so it is deleted here and -1 is returned; once it has started, the worker may
  // delete it at any moment and this function must not touch it again.
  if (!thread.Start(d3d11va_precheck_thread_entry, param, "gpu-precheck")) {
    delete param;
    return result;
  }
  const int tid = static_cast<int>(thread.Id());
  av_log(nullptr, kLogInfo, "%s, wait d3d11va_precheck_thread(tid=%d)\n", __func__, tid);
  const uint32_t wait = thread.Join(kWaitMs);
  if (wait != platform::WAIT_OBJECT_0) {
    // The worker runs on to its own end; a driver that hangs keeps it, and only it, alive.
    av_log(nullptr, kLogInfo,
           "[warn] %s, WaitForSingleObject d3d11va_precheck_thread(tid=%d) timeout ret=%d\n",
           __func__, tid, static_cast<int>(wait));
    result = -3;
  } else {
    uint32_t exit_code = 0;
    // Both worker errors, 10 and 11, become -2 for the caller; the difference between them is kept
    // only in the log.
    if (!thread.GetExitCode(&exit_code) || exit_code != 0) {
      av_log(nullptr, kLogInfo, "[warn] %s, d3d11va_precheck_thread(tid=%d) end, exit_code=%d\n",
             __func__, tid, static_cast<int>(exit_code));
      result = -2;
    } else {
      av_log(nullptr, kLogInfo, "%s, d3d11va_precheck_thread(tid=%d) end, pre-check passed\n",
             __func__, tid);
      result = 0;
    }
  }
  // Also reached after a time-out, when the worker may still be running with its own record.
  thread.Close();
  return result;
}
