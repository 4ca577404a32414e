// Exported textures and the process-wide registry that in-process importers look them up in.
#include "gpu/shared_texture.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace gpu {

namespace {

// Goes into the image and, through desc_.usage, to importers, so that SharedTextureSpec can
// rebuild an image with the same usage.
constexpr VkImageUsageFlags kSharedUsage =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

// Leaked: converters of threads left running may still unlist textures while the process ends.
struct Registry {
  std::mutex mutex;
  std::map<int, SharedTextureInfo> textures;  // guarded by mutex
};
// The static is initialised once even when several threads call this first at the same time.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// Fd numbers are reused after a close, so they cannot identify a texture over time; the generation
// can, within this process. Counting starts at 1, which leaves 0 to descriptions that were never
// filled.
std::atomic<uint64_t> g_next_generation{1};

}  // namespace

VkResult SharedTexture::Create(const GpuDevice* device, VkFormat format, uint32_t width,
                               uint32_t height) {
  ImageSpec spec;
  spec.format = format;
  spec.width = width;
  spec.height = height;
  spec.usage = kSharedUsage;
  spec.external = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
  ImageSpec planes[2];
  const VkResult result = TwoPlaneSpecs(spec, planes)
                              ? GpuImage::CreatePlanes(device, planes, images_)
                              : images_[0].Create(device, spec);
  if (result != VK_SUCCESS) return result;
  fd_ = images_[0].ExportFd();
  // Releasing both images returns the object to its empty state, and the negative fd_ makes the
  // destructor skip the registry and close.
  if (fd_ < 0) {
    images_[1].Release();
    images_[0].Release();
    return VK_ERROR_TOO_MANY_OBJECTS;
  }
  desc_.tag = SHARED_TEXTURE_TAG;
  desc_.pid = static_cast<uint32_t>(getpid());
  desc_.handle_type = SHARED_TEXTURE_HANDLE_OPAQUE_FD;
  desc_.format = static_cast<uint32_t>(format);
  desc_.allocation_size = images_[0].allocation_size();
  desc_.memory_type_index = images_[0].memory_type();
  desc_.usage = kSharedUsage;
  desc_.tiling = VK_IMAGE_TILING_OPTIMAL;
  desc_.release_layout = VK_IMAGE_LAYOUT_GENERAL;
  std::memcpy(desc_.device_uuid, device->device_uuid(), VK_UUID_SIZE);
  std::memcpy(desc_.driver_uuid, device->driver_uuid(), VK_UUID_SIZE);
  // Relaxed order is enough because only the uniqueness of the number matters; the registry's
  // mutex publishes the rest.
  desc_.generation = g_next_generation.fetch_add(1, std::memory_order_relaxed);
  SharedTextureInfo info;
  info.width = width;
  info.height = height;
  info.desc = desc_;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.textures[fd_] = info;
  return VK_SUCCESS;
}

SharedTexture::~SharedTexture() {
  if (fd_ < 0) return;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Unlisting has to come before close. Once closed, the number can be given to a new texture on
    // another thread, and a late erase would remove that texture's entry.
    registry.textures.erase(fd_);
  }
  close(fd_);
}

// The serial is kept twice, in desc_ and in the registry's copy, and both must change or
// FindSharedTexture would return an old one. Only the registry's copy is guarded by the lock.
void SharedTexture::set_frame_serial(uint64_t serial) {
  desc_.frame_serial = serial;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.textures.find(fd_);
  if (it != registry.textures.end()) it->second.desc.frame_serial = serial;
}

// Copies the record out under the lock, so the caller's copy stays readable after the texture is
// unlisted.
bool FindSharedTexture(int fd, SharedTextureInfo* info) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.textures.find(fd);
  if (it == registry.textures.end()) return false;
  *info = it->second;
  return true;
}

// Any handle type other than the opaque fd is treated as a dma-buf.
ImageSpec SharedTextureSpec(const SharedTextureInfo& info) {
  ImageSpec spec;
  spec.format = static_cast<VkFormat>(info.desc.format);
  spec.width = info.width;
  spec.height = info.height;
  spec.usage = info.desc.usage;
  spec.external = static_cast<VkExternalMemoryHandleTypeFlagBits>(
      info.desc.handle_type == SHARED_TEXTURE_HANDLE_OPAQUE_FD
          ? VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT
          : VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
  return spec;
}

}  // namespace gpu
