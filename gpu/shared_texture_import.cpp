// Importing shared frame textures: pidfd_getfd (or dup), a UUID check, an identical image.
#include "gpu/shared_texture_import.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gpu/shared_texture.h"
#include "platform/pidfd.h"

SharedTextureImport::SharedTextureImport(AVBufferRef* device_context)
    : device_(gpu::GpuDevice::Open(device_context)) {
  if (device_) context_ = std::make_unique<gpu::CommandContext>(device_.get());
}

SharedTextureImport::~SharedTextureImport() {
  image_.Release();
  if (pidfd_ >= 0) close(pidfd_);
}

void SharedTextureImport::Close() {
  image_.Release();
  generation_ = 0;
}

int SharedTextureImport::Open(uint64_t handle, uint32_t width, uint32_t height,
                              const SharedTextureDesc& desc) {
  if (image_.valid() && desc.generation == generation_ && desc.pid == pid_) return 0;
  Close();
  if (!device_ || desc.tag != SHARED_TEXTURE_TAG ||
      desc.handle_type != SHARED_TEXTURE_HANDLE_OPAQUE_FD || handle == 0 || handle > INT32_MAX) {
    return -2;
  }
  if (!device_->SameDevice(desc.device_uuid, desc.driver_uuid)) return -2;
  int fd = -1;
  if (desc.pid == static_cast<uint32_t>(getpid())) {
    fd = dup(static_cast<int>(handle));
    if (fd < 0) return -errno;
  } else {
    if (pidfd_ < 0 || pid_ != desc.pid) {
      if (pidfd_ >= 0) close(pidfd_);
      pidfd_ = platform::OpenProcessFd(static_cast<pid_t>(desc.pid));
      if (pidfd_ < 0) {
        const int error = pidfd_;
        pidfd_ = -1;
        return error;
      }
      pid_ = desc.pid;
    }
    fd = platform::TakeProcessFd(pidfd_, static_cast<int>(handle));
    if (fd < 0) return fd;
  }
  gpu::SharedTextureInfo info;
  info.width = width;
  info.height = height;
  info.desc = desc;
  if (image_.Import(device_.get(), gpu::SharedTextureSpec(info), fd, desc.allocation_size,
                    desc.memory_type_index) != VK_SUCCESS) {
    return -2;
  }
  pid_ = desc.pid;
  generation_ = desc.generation;
  return 0;
}

int SharedTextureImport::ReadPixels(std::vector<uint8_t>* rgba) {
  if (!image_.valid()) return -1;
  const uint32_t width = image_.spec().width;
  const uint32_t height = image_.spec().height;
  gpu::GpuBuffer buffer;
  if (buffer.Create(device_.get(), uint64_t{width} * height * 4,
                    VK_BUFFER_USAGE_TRANSFER_DST_BIT) != VK_SUCCESS) {
    return -1;
  }
  const gpu::VulkanFunctions& vk = device_->vk();
  VkCommandBuffer commands = context_->Begin();
  if (commands == VK_NULL_HANDLE) return -1;
  const uint32_t family = device_->queue_family();
  gpu::RecordTransition(
      vk, commands,
      {image_.image(), VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0,
       VK_ACCESS_TRANSFER_READ_BIT, VK_QUEUE_FAMILY_EXTERNAL, family});
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vk.vkCmdCopyImageToBuffer(commands, image_.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            buffer.buffer(), 1, &region);
  gpu::RecordTransition(
      vk, commands,
      {image_.image(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
       VK_ACCESS_TRANSFER_READ_BIT, 0, family, VK_QUEUE_FAMILY_EXTERNAL});
  if (context_->Submit() != VK_SUCCESS) return -1;
  rgba->resize(static_cast<size_t>(width) * height * 4);
  std::memcpy(rgba->data(), buffer.data(), rgba->size());
  return 0;
}
