// Importing shared frame textures: pidfd_getfd (or dup), a UUID check, an identical image.
#include "gpu/shared_texture_import.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gpu/shared_texture.h"
#include "platform/pidfd.h"

SharedTextureImport::SharedTextureImport(AVBufferRef* device_context)
    : device_(gpu::GpuDevice::Open(device_context)) {
  // Without a device context_ stays null. Open then returns -2 and leaves current_ null, so
  // ReadPixels returns before it would use either.
  if (device_) context_ = std::make_unique<gpu::CommandContext>(device_.get());
}

SharedTextureImport::~SharedTextureImport() { Forget(); }

// current_ points into images_, so it is cleared along with them; the pidfd goes too because it
// belongs to the same exporter.
void SharedTextureImport::Forget() {
  current_ = nullptr;
  images_.clear();
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
}

bool SharedTextureImport::SameDevice(const SharedTextureDesc& desc) const {
  return device_ && device_->SameDevice(desc.device_uuid, desc.driver_uuid);
}

int SharedTextureImport::TakeFd(uint64_t handle, uint32_t pid) {
  if (pid == static_cast<uint32_t>(getpid())) {
    const int fd = dup(static_cast<int>(handle));
    return fd < 0 ? -errno : fd;
  }
  // Kept open for later textures of this exporter. A pidfd stays bound to its process, so a reused
  // pid cannot redirect it; after a failure pidfd_ stays -1 and the next call tries again.
  if (pidfd_ < 0) {
    const int pidfd = platform::OpenProcessFd(static_cast<pid_t>(pid));
    if (pidfd < 0) return pidfd;
    pidfd_ = pidfd;
  }
  return platform::TakeProcessFd(pidfd_, static_cast<int>(handle));
}

int SharedTextureImport::Open(uint64_t handle, uint32_t width, uint32_t height,
                              const SharedTextureDesc& desc) {
  // Cleared before any check, so each failure return leaves no picture and ReadPixels cannot
  // deliver the previous one.
  current_ = nullptr;
  if (!device_ || desc.tag != SHARED_TEXTURE_TAG ||
      desc.handle_type != SHARED_TEXTURE_HANDLE_OPAQUE_FD || handle == 0 || handle > INT32_MAX) {
    return -2;
  }
  if (!SameDevice(desc)) return -2;
  // Generations are counted per process, so equal numbers from two exporters mean different
  // textures and nothing kept may be matched across them.
  if (desc.pid != pid_) {
    Forget();
    pid_ = desc.pid;
  }
  for (auto it = images_.begin(); it != images_.end(); ++it) {
    if (it->generation != desc.generation) continue;
    // Moved out before the erase and put in front: opening 2 with 4, 3, 2 kept gives 2, 4, 3. The
    // image itself stays at its address.
    Imported found = std::move(*it);
    images_.erase(it);
    images_.push_front(std::move(found));
    current_ = images_.front().image.get();
    return 0;
  }
  const int fd = TakeFd(handle, desc.pid);
  if (fd < 0) return fd;
  gpu::SharedTextureInfo info;
  info.width = width;
  info.height = height;
  info.desc = desc;
  auto image = std::make_unique<gpu::GpuImage>();
  if (image->Import(device_.get(), gpu::SharedTextureSpec(info), fd, desc.allocation_size,
                    desc.memory_type_index) != VK_SUCCESS) {
    return -2;
  }
  // Runs after the import has succeeded, so a failed one evicts nothing. The last entry is the one
  // opened longest ago.
  if (images_.size() == kKeptTextures) images_.pop_back();
  images_.push_front(Imported{desc.generation, std::move(image)});
  current_ = images_.front().image.get();
  return 0;
}

int SharedTextureImport::ReadPixels(std::vector<uint8_t>* rgba) {
  if (current_ == nullptr) return -1;
  const uint32_t width = current_->spec().width;
  const uint32_t height = current_->spec().height;
  gpu::GpuBuffer buffer;
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
  if (buffer.Create(device_.get(), uint64_t{width} * height * 4,
                    VK_BUFFER_USAGE_TRANSFER_DST_BIT) != VK_SUCCESS) {
    return -1;
  }
  const gpu::VulkanFunctions& vk = device_->vk();
  VkCommandBuffer commands = context_->Begin();
  if (commands == VK_NULL_HANDLE) return -1;
  const uint32_t family = device_->queue_family();
  // Takes the image over from the external queue family in the layout the exporter's description
  // names, GENERAL, which keeps its contents.
  gpu::RecordTransition(
      vk, commands,
      {current_->image(), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0,
       VK_ACCESS_TRANSFER_READ_BIT, VK_QUEUE_FAMILY_EXTERNAL, family});
  // The zero row length and image height mean tightly packed rows, width x 4 bytes each, which the
  // single memcpy below relies on.
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vk.vkCmdCopyImageToBuffer(commands, current_->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            buffer.buffer(), 1, &region);
  // Hands the image back in GENERAL to the external family, so a second read of the same texture
  // can start with the same transition.
  gpu::RecordTransition(
      vk, commands,
      {current_->image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
       VK_ACCESS_TRANSFER_READ_BIT, 0, family, VK_QUEUE_FAMILY_EXTERNAL});
  if (context_->Submit() != VK_SUCCESS) return -1;
  rgba->resize(static_cast<size_t>(width) * height * 4);
  std::memcpy(rgba->data(), buffer.data(), rgba->size());
  return 0;
}
