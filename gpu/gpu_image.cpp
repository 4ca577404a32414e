// Images, buffers, barriers and the submit-and-wait command context.
#include "gpu/gpu_image.h"

#include <fcntl.h>
#include <unistd.h>

namespace gpu {

// Makes images and buffers with their memory bound, records barriers and copies, and runs the
// recorded commands to completion. An image is built in two halves: CreateImage checks the spec
// and makes a VkImage without memory, then Create allocates for it, BindImported takes memory from
// an fd, or MakePlanes puts two images into one allocation. Failures after that first half go
// through Release, which empties the object for reuse. Images, buffers and command contexts keep a
// plain pointer to their GpuDevice, which must outlive them. Commands follow the order Begin,
// recording with Wait and Signal, then Submit.
VkResult GpuImage::CreateImage(const GpuDevice* device, const ImageSpec& spec) {
  // The old image goes even if the new spec is then refused, so the GPU must have finished with it
  // before this call.
  Release();
  // The limit itself is allowed: with a maximum of 16384, a width of 16384 passes and 16385 is
  // refused.
  if (spec.width == 0 || spec.height == 0 || spec.width > device->max_image_dimension() ||
      spec.height > device->max_image_dimension()) {
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  if (spec.external != 0 && !device->has_external_memory_fd()) {
    return VK_ERROR_EXTENSION_NOT_PRESENT;
  }
  VkExternalMemoryImageCreateInfo external = {};
  external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
  external.pNext = spec.create_next;
  external.handleTypes = spec.external;
  VkImageCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  // For an external image the caller's chain hangs behind `external`, set above; otherwise it is
  // attached directly.
  info.pNext = spec.external != 0 ? &external : spec.create_next;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = spec.format;
  info.extent = {spec.width, spec.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = spec.tiling;
  info.usage = spec.usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  const VkResult result = device->vk().vkCreateImage(device->device(), &info, nullptr, &image_);
  if (result != VK_SUCCESS) {
    image_ = VK_NULL_HANDLE;
    return result;
  }
  // These are set only once the image exists, so an object whose creation failed stays empty and
  // Release has nothing to destroy.
  device_ = device;
  spec_ = spec;
  spec_.create_next = nullptr;  // it pointed at the caller's structures
  layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
  return VK_SUCCESS;
}

// Needs a successful CreateImage first, since it reads device_ and image_.
VkMemoryRequirements GpuImage::MemoryRequirements() const {
  VkImageMemoryRequirementsInfo2 info = {};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
  info.image = image_;
  VkMemoryRequirements2 requirements = {};
  requirements.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
  device_->vk().vkGetImageMemoryRequirements2(device_->device(), &info, &requirements);
  return requirements.memoryRequirements;
}

// Allocates device-local memory of exactly the size the driver asks for and binds the image at
// offset 0. On failure the object is left empty.
VkResult GpuImage::Create(const GpuDevice* device, const ImageSpec& spec) {
  VkResult result = CreateImage(device, spec);
  if (result != VK_SUCCESS) return result;
  const VulkanFunctions& vk = device->vk();
  const VkMemoryRequirements requirements = MemoryRequirements();
  const int type =
      device->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) {
    Release();
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  // The memory is dedicated to this one image. BindImported asks for the same, as Vulkan requires
  // an opaque handle to dedicated memory to be imported as dedicated too.
  VkMemoryDedicatedAllocateInfo dedicated = {};
  dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
  dedicated.image = image_;
  VkExportMemoryAllocateInfo export_info = {};
  export_info.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
  export_info.handleTypes = spec.external;
  if (spec.external != 0) dedicated.pNext = &export_info;
  VkMemoryAllocateInfo allocate = {};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.pNext = &dedicated;
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  result = vk.vkAllocateMemory(device->device(), &allocate, nullptr, &memory_);
  if (result == VK_SUCCESS) result = vk.vkBindImageMemory(device->device(), image_, memory_, 0);
  if (result != VK_SUCCESS) {
    Release();
    return result;
  }
  // Whoever imports the exported fd must repeat this size and type, which is why both are kept.
  allocation_size_ = allocate.allocationSize;
  memory_type_ = allocate.memoryTypeIndex;
  return VK_SUCCESS;
}

// Takes over `fd` whatever the outcome: Vulkan owns it after a successful import, and otherwise it
// is closed before returning. The caller must not close it again.
VkResult GpuImage::Import(const GpuDevice* device, const ImageSpec& spec, int fd, uint64_t size,
                          uint32_t memory_type) {
  const VkResult result = CreateImage(device, spec);
  if (result != VK_SUCCESS) {
    close(fd);
    return result;
  }
  return BindImported(fd, size, memory_type);
}

// Like Import, including the ownership of `fd`, but for a caller that has a mask of possible
// memory types instead of one index.
VkResult GpuImage::ImportAnyType(const GpuDevice* device, const ImageSpec& spec, int fd,
                                 uint64_t size, uint32_t type_bits) {
  const VkResult result = CreateImage(device, spec);
  if (result != VK_SUCCESS) {
    close(fd);
    return result;
  }
  // The type must suit both the handle and the image: masks 0b0110 and 0b1100 leave 0b0100, so
  // type 2 is used. No property flags are demanded.
  const int type = device->FindMemoryType(type_bits & MemoryRequirements().memoryTypeBits, 0);
  if (type < 0) {
    close(fd);
    Release();
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  return BindImported(fd, size, static_cast<uint32_t>(type));
}

// Second half of both imports. CreateImage must have succeeded, because the handle type comes from
// spec_ and the dedicated allocation names image_.
VkResult GpuImage::BindImported(int fd, uint64_t size, uint32_t memory_type) {
  const GpuDevice* device = device_;
  VkImportMemoryFdInfoKHR import = {};
  import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
  import.handleType = spec_.external;
  import.fd = fd;
  VkMemoryDedicatedAllocateInfo dedicated = {};
  dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
  dedicated.pNext = &import;
  dedicated.image = image_;
  VkMemoryAllocateInfo allocate = {};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.pNext = &dedicated;
  allocate.allocationSize = size;
  allocate.memoryTypeIndex = memory_type;
  const VulkanFunctions& vk = device->vk();
  VkResult result = vk.vkAllocateMemory(device->device(), &allocate, nullptr, &memory_);
  if (result != VK_SUCCESS) {
    memory_ = VK_NULL_HANDLE;
    close(fd);  // a failed import leaves the fd with us
    Release();
    return result;
  }
  result = vk.vkBindImageMemory(device->device(), image_, memory_, 0);
  if (result != VK_SUCCESS) {
    // The import has already consumed the fd, so freeing the memory in Release is enough and
    // closing the fd here would be a double close.
    Release();
    return result;
  }
  allocation_size_ = size;
  memory_type_ = memory_type;
  return VK_SUCCESS;
}

VkResult GpuImage::CreatePlanes(const GpuDevice* device, const ImageSpec specs[2],
                                GpuImage planes[2]) {
  // An fd of -1 tells MakePlanes to allocate new memory; size and type are then not read.
  return MakePlanes(device, specs, -1, 0, 0, planes);
}

VkResult GpuImage::ImportPlanes(const GpuDevice* device, const ImageSpec specs[2], int fd,
                                uint64_t size, uint32_t memory_type, GpuImage planes[2]) {
  // A negative fd would make MakePlanes allocate fresh memory instead of importing, so it is
  // turned away here.
  if (fd < 0) return VK_ERROR_INVALID_EXTERNAL_HANDLE;
  return MakePlanes(device, specs, fd, size, memory_type, planes);
}

// Places luma at offset 0 and chroma behind it in a single allocation, either new or imported. The
// offset is computed from the images' own requirements in both cases and not passed along, so
// exporter and importer must arrive at the same layout, which takes the same specs and driver.
VkResult GpuImage::MakePlanes(const GpuDevice* device, const ImageSpec specs[2], int fd,
                              uint64_t size, uint32_t memory_type, GpuImage planes[2]) {
  const auto fail = [&](VkResult result) {
    // Memory in planes[0] means the import succeeded and Vulkan owns the fd; until then it is ours
    // to close. planes[1] is released first because its image lies in the memory that planes[0]
    // frees.
    if (fd >= 0 && planes[0].memory_ == VK_NULL_HANDLE) close(fd);
    planes[1].Release();
    planes[0].Release();
    return result;
  };
  VkResult result = planes[0].CreateImage(device, specs[0]);
  if (result == VK_SUCCESS) result = planes[1].CreateImage(device, specs[1]);
  if (result != VK_SUCCESS) return fail(result);
  const VkMemoryRequirements luma = planes[0].MemoryRequirements();
  const VkMemoryRequirements chroma = planes[1].MemoryRequirements();
  const VkDeviceSize alignment = chroma.alignment > 0 ? chroma.alignment : 1;
  // Rounds the end of luma up to chroma's alignment: a luma size of 1000 with alignment 256 gives
  // 1255 / 256 = 4, so chroma starts at 1024.
  const VkDeviceSize offset = (luma.size + alignment - 1) / alignment * alignment;
  // One allocation serves both images, so only memory types that both accept will do.
  const uint32_t type_bits = luma.memoryTypeBits & chroma.memoryTypeBits;
  VkExportMemoryAllocateInfo export_info = {};
  export_info.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
  export_info.handleTypes = specs[0].external;
  VkImportMemoryFdInfoKHR import = {};
  import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_FD_INFO_KHR;
  import.handleType = specs[0].external;
  import.fd = fd;
  // No dedicated allocation here, unlike in Create: that form ties the memory to a single image,
  // and this memory holds two.
  VkMemoryAllocateInfo allocate = {};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  if (fd < 0) {
    const int type = device->FindMemoryType(type_bits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) return fail(VK_ERROR_OUT_OF_DEVICE_MEMORY);
    allocate.pNext = specs[0].external != 0 ? &export_info : nullptr;
    allocate.allocationSize = offset + chroma.size;
    allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  } else {
    // Memory of another layout, or of a type these planes cannot have, is none of theirs.
    if (size < offset + chroma.size || memory_type >= 32 ||
        (type_bits & (1u << memory_type)) == 0) {
      // The range test stands before the shift because shifting a 32-bit 1 by 32 or more is
      // undefined in C++.
      return fail(VK_ERROR_INVALID_EXTERNAL_HANDLE);
    }
    // The given size is passed on unchanged even when it exceeds what the planes need, as an
    // opaque import has to state the exporter's allocation size.
    allocate.pNext = &import;
    allocate.allocationSize = size;
    allocate.memoryTypeIndex = memory_type;
  }
  const VulkanFunctions& vk = device->vk();
  result = vk.vkAllocateMemory(device->device(), &allocate, nullptr, &planes[0].memory_);
  if (result != VK_SUCCESS) {
    planes[0].memory_ = VK_NULL_HANDLE;  // a failed import leaves the fd with us
    return fail(result);
  }
  result = vk.vkBindImageMemory(device->device(), planes[0].image_, planes[0].memory_, 0);
  if (result == VK_SUCCESS) {
    result = vk.vkBindImageMemory(device->device(), planes[1].image_, planes[0].memory_, offset);
  }
  if (result != VK_SUCCESS) return fail(result);
  // Only planes[0] records the allocation; memory_ of planes[1] stays null so that the memory is
  // freed once. planes[1] is therefore usable only while planes[0] is alive.
  planes[0].allocation_size_ = allocate.allocationSize;
  planes[0].memory_type_ = allocate.memoryTypeIndex;
  return VK_SUCCESS;
}

// Splits a two-plane 4:2:0 picture into one single-plane spec each for luma and interleaved
// chroma, keeping usage, tiling and external handle types. Other formats return false and leave
// `planes` untouched.
bool TwoPlaneSpecs(const ImageSpec& picture, ImageSpec planes[2]) {
  VkFormat luma = VK_FORMAT_UNDEFINED;
  VkFormat chroma = VK_FORMAT_UNDEFINED;
  if (picture.format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM) {
    luma = VK_FORMAT_R8_UNORM;
    chroma = VK_FORMAT_R8G8_UNORM;
  } else if (picture.format == VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16) {
    // The 10 bits sit at the top of each 16-bit word, so a plain 16-bit format reads nearly the
    // same fraction: 1023 is stored as 65472, and 65472 / 65535 is about 0.999.
    luma = VK_FORMAT_R16_UNORM;
    chroma = VK_FORMAT_R16G16_UNORM;
  } else {
    return false;
  }
  planes[0] = picture;
  planes[0].format = luma;
  planes[1] = picture;
  planes[1].format = chroma;
  // Chroma has half the size, rounded up so that an odd last column or row still has a sample:
  // 1919 x 1079 gives 960 x 540.
  planes[1].width = (picture.width + 1) / 2;
  planes[1].height = (picture.height + 1) / 2;
  return true;
}

// Replaces the image's one view. The earlier view is destroyed at once, so neither a descriptor in
// use nor pending GPU work may still refer to it.
VkResult GpuImage::CreateView(VkFormat format) {
  if (!valid()) return VK_ERROR_INITIALIZATION_FAILED;
  if (view_ != VK_NULL_HANDLE) {
    device_->vk().vkDestroyImageView(device_->device(), view_, nullptr);
    view_ = VK_NULL_HANDLE;
  }
  VkImageViewCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image_;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = format;
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  const VkResult result =
      device_->vk().vkCreateImageView(device_->device(), &info, nullptr, &view_);
  if (result != VK_SUCCESS) view_ = VK_NULL_HANDLE;
  return result;
}

// Each successful call yields an fd that the caller owns and must close; the image keeps its
// memory. Any failure gives -1.
int GpuImage::ExportFd() const {
  if (!valid() || spec_.external == 0 || device_->vk().vkGetMemoryFdKHR == nullptr) return -1;
  VkMemoryGetFdInfoKHR info = {};
  info.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR;
  info.memory = memory_;
  info.handleType = spec_.external;
  int fd = -1;
  if (device_->vk().vkGetMemoryFdKHR(device_->device(), &info, &fd) != VK_SUCCESS || fd < 0) {
    return -1;
  }
  if (fd >= 3) return fd;
  // A process started without stdin may hand out 0; hosts read 0 as "no texture".
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // The low-numbered fd is closed whether or not the duplication worked. If it failed, `moved` is
  // -1, the same value as for other failures.
  close(fd);
  return moved;
}

// Destroys in reverse order of creation: view, image, then memory. Handles that are null are
// skipped, so it also serves half-built images and may be repeated. It does not wait for the GPU,
// so work using the image must be finished.
void GpuImage::Release() {
  if (device_ != nullptr) {
    const VulkanFunctions& vk = device_->vk();
    if (view_ != VK_NULL_HANDLE) vk.vkDestroyImageView(device_->device(), view_, nullptr);
    if (image_ != VK_NULL_HANDLE) vk.vkDestroyImage(device_->device(), image_, nullptr);
    if (memory_ != VK_NULL_HANDLE) vk.vkFreeMemory(device_->device(), memory_, nullptr);
  }
  view_ = VK_NULL_HANDLE;
  image_ = VK_NULL_HANDLE;
  memory_ = VK_NULL_HANDLE;
  device_ = nullptr;
  allocation_size_ = 0;
  layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
}

// Makes a buffer the CPU can write directly. The memory is host-coherent, so writes through data_
// need no flush, and it stays mapped until Release.
VkResult GpuBuffer::Create(const GpuDevice* device, uint64_t size, VkBufferUsageFlags usage) {
  Release();
  const VulkanFunctions& vk = device->vk();
  VkBufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkResult result = vk.vkCreateBuffer(device->device(), &info, nullptr, &buffer_);
  if (result != VK_SUCCESS) {
    buffer_ = VK_NULL_HANDLE;
    return result;
  }
  device_ = device;
  VkMemoryRequirements requirements = {};
  vk.vkGetBufferMemoryRequirements(device->device(), buffer_, &requirements);
  const int type =
      device->FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (type < 0) {
    Release();
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  }
  VkMemoryAllocateInfo allocate = {};
  allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  allocate.allocationSize = requirements.size;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  result = vk.vkAllocateMemory(device->device(), &allocate, nullptr, &memory_);
  // Cleared so that Release does not free a handle that was never allocated.
  if (result != VK_SUCCESS) memory_ = VK_NULL_HANDLE;
  if (result == VK_SUCCESS) result = vk.vkBindBufferMemory(device->device(), buffer_, memory_, 0);
  if (result == VK_SUCCESS) {
    result = vk.vkMapMemory(device->device(), memory_, 0, VK_WHOLE_SIZE, 0, &data_);
  }
  if (result != VK_SUCCESS) {
    Release();
    return result;
  }
  // This is the size asked for, not the allocation's, which the driver may have made larger.
  size_ = size;
  return VK_SUCCESS;
}

void GpuBuffer::Release() {
  if (device_ != nullptr) {
    const VulkanFunctions& vk = device_->vk();
    if (buffer_ != VK_NULL_HANDLE) vk.vkDestroyBuffer(device_->device(), buffer_, nullptr);
    // Freeing the memory also unmaps it, so no separate unmap call is needed; data_ is dead from
    // here on.
    if (memory_ != VK_NULL_HANDLE) vk.vkFreeMemory(device_->device(), memory_, nullptr);
  }
  buffer_ = VK_NULL_HANDLE;
  memory_ = VK_NULL_HANDLE;
  data_ = nullptr;
  size_ = 0;
  device_ = nullptr;
}

// Works on a bare VkImage and does not touch a GpuImage's layout_, so keeping that in step is up
// to the caller. A `from` of VK_IMAGE_LAYOUT_UNDEFINED lets the driver discard the old contents.
// Two different queue families make the barrier an ownership transfer.
void RecordTransition(const VulkanFunctions& vk, VkCommandBuffer commands,
                      const ImageTransition& transition, VkPipelineStageFlags src_stage,
                      VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier barrier = {};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = transition.src_access;
  barrier.dstAccessMask = transition.dst_access;
  barrier.oldLayout = transition.from;
  barrier.newLayout = transition.to;
  barrier.srcQueueFamilyIndex = transition.src_family;
  barrier.dstQueueFamilyIndex = transition.dst_family;
  barrier.image = transition.image;
  barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdPipelineBarrier(commands, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Expects `from` and `to` already in the transfer source and destination layouts. The copy lands
// at the top-left corner: offset (16, 8) with 100 x 50 takes columns 16 to 115 and rows 8 to 57
// and writes them to columns 0 to 99 and rows 0 to 49.
void RecordCopy(const VulkanFunctions& vk, VkCommandBuffer commands, VkImage from,
                VkOffset2D from_offset, VkImage to, uint32_t width, uint32_t height) {
  VkImageCopy region = {};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffset = {from_offset.x, from_offset.y, 0};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {width, height, 1};
  vk.vkCmdCopyImage(commands, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
}

// A constructor can't return an error, so what could not be created is left null and Begin reports
// it by returning no command buffer.
CommandContext::CommandContext(const GpuDevice* device) : device_(device) {
  const VulkanFunctions& vk = device->vk();
  VkCommandPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Begin resets the one command buffer each time, which Vulkan permits only for pools with this
  // flag.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = device->queue_family();
  if (vk.vkCreateCommandPool(device->device(), &pool, nullptr, &pool_) != VK_SUCCESS) {
    pool_ = VK_NULL_HANDLE;
    return;
  }
  VkCommandBufferAllocateInfo allocate = {};
  allocate.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  allocate.commandPool = pool_;
  allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  allocate.commandBufferCount = 1;
  if (vk.vkAllocateCommandBuffers(device->device(), &allocate, &commands_) != VK_SUCCESS) {
    commands_ = VK_NULL_HANDLE;
  }
  // The fence starts unsignalled, the state vkQueueSubmit demands.
  VkFenceCreateInfo fence = {};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (vk.vkCreateFence(device->device(), &fence, nullptr, &fence_) != VK_SUCCESS) {
    fence_ = VK_NULL_HANDLE;
  }
}

CommandContext::~CommandContext() {
  const VulkanFunctions& vk = device_->vk();
  if (fence_ != VK_NULL_HANDLE) vk.vkDestroyFence(device_->device(), fence_, nullptr);
  // Destroying the pool frees its command buffer as well.
  if (pool_ != VK_NULL_HANDLE) vk.vkDestroyCommandPool(device_->device(), pool_, nullptr);
}

// Starts a new recording, dropping the previous one. A null result means nothing is being
// recorded, so the caller must record nothing into it.
VkCommandBuffer CommandContext::Begin() {
  if (commands_ == VK_NULL_HANDLE || fence_ == VK_NULL_HANDLE) return VK_NULL_HANDLE;
  const VulkanFunctions& vk = device_->vk();
  vk.vkResetCommandBuffer(commands_, 0);
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (vk.vkBeginCommandBuffer(commands_, &begin) != VK_SUCCESS) return VK_NULL_HANDLE;
  // The semaphore lists start empty for each recording, so Wait and Signal belong after Begin;
  // entries added earlier are lost here.
  wait_count_ = 0;
  signal_count_ = 0;
  recording_ = true;
  return commands_;
}

void CommandContext::Wait(VkSemaphore semaphore, uint64_t value) {
  if (wait_count_ == kMaxSemaphores) return;
  waits_[wait_count_] = semaphore;
  wait_values_[wait_count_] = value;
  // With all stages named, no command of the batch starts before the semaphore reaches its value.
  wait_stages_[wait_count_] = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  ++wait_count_;
}

void CommandContext::Signal(VkSemaphore semaphore, uint64_t value) {
  if (signal_count_ == kMaxSemaphores) return;
  signals_[signal_count_] = semaphore;
  signal_values_[signal_count_] = value;
  ++signal_count_;
}

// Ends the recording, submits it and blocks until the GPU is done, so after success the resources
// it used may be changed or released.
VkResult CommandContext::Submit() {
  if (!recording_) return VK_ERROR_INITIALIZATION_FAILED;
  // Cleared before anything can fail, so each Begin allows one Submit and a retry has to record
  // anew.
  recording_ = false;
  const VulkanFunctions& vk = device_->vk();
  VkResult result = vk.vkEndCommandBuffer(commands_);
  if (result != VK_SUCCESS) return result;
  // Values and semaphores are parallel arrays matched by index, hence the same counts here and in
  // the submit info.
  VkTimelineSemaphoreSubmitInfo timeline = {};
  timeline.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
  timeline.waitSemaphoreValueCount = static_cast<uint32_t>(wait_count_);
  timeline.pWaitSemaphoreValues = wait_values_;
  timeline.signalSemaphoreValueCount = static_cast<uint32_t>(signal_count_);
  timeline.pSignalSemaphoreValues = signal_values_;
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.pNext = (wait_count_ > 0 || signal_count_ > 0) ? &timeline : nullptr;
  submit.waitSemaphoreCount = static_cast<uint32_t>(wait_count_);
  submit.pWaitSemaphores = waits_;
  submit.pWaitDstStageMask = wait_stages_;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &commands_;
  submit.signalSemaphoreCount = static_cast<uint32_t>(signal_count_);
  submit.pSignalSemaphores = signals_;
  result = vk.vkQueueSubmit(device_->queue(), 1, &submit, fence_);
  // A failed submit leaves the fence unsignalled; waiting on it with no timeout would hang.
  if (result != VK_SUCCESS) return result;
  result = vk.vkWaitForFences(device_->device(), 1, &fence_, VK_TRUE, UINT64_MAX);
  // The fence is reused, so it has to be unsignalled again before the next Submit.
  vk.vkResetFences(device_->device(), 1, &fence_);
  return result;
}

}  // namespace gpu
