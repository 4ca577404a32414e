// Images and buffers with their memory, and the barriers between their uses.
#pragma once

#include <cstdint>

#include "gpu/gpu_device.h"

namespace gpu {

// A 2D image: one mip level, one layer, one sample, exclusive sharing.
struct ImageSpec {
  VkFormat format = VK_FORMAT_UNDEFINED;
  uint32_t width = 0;
  uint32_t height = 0;
  VkImageUsageFlags usage = 0;
  // VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT for memory another device or process imports.
  VkExternalMemoryHandleTypeFlagBits external = static_cast<VkExternalMemoryHandleTypeFlagBits>(0);
  // Optimal, or DRM_FORMAT_MODIFIER_EXT with the modifier's create info in `create_next`.
  VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
  const void* create_next = nullptr;
};

class GpuImage {
 public:
  GpuImage() = default;
  ~GpuImage() { Release(); }
  GpuImage(const GpuImage&) = delete;
  GpuImage& operator=(const GpuImage&) = delete;

  // Makes the image in a dedicated device-local allocation (exportable when `spec.external`). A
  // size of 0 or beyond the device's limit gives VK_ERROR_FORMAT_NOT_SUPPORTED.
  VkResult Create(const GpuDevice* device, const ImageSpec& spec);
  // Makes the image and binds it to memory imported from `fd`: `size` bytes of memory type
  // `memory_type`, dedicated. The fd is consumed, also on failure.
  VkResult Import(const GpuDevice* device, const ImageSpec& spec, int fd, uint64_t size,
                  uint32_t memory_type);
  // Import, with the first memory type that both `type_bits` (what the fd allows) and the image
  // itself allow; VK_ERROR_FORMAT_NOT_SUPPORTED when none does.
  VkResult ImportAnyType(const GpuDevice* device, const ImageSpec& spec, int fd, uint64_t size,
                         uint32_t type_bits);
  // Makes `planes[0]` and `planes[1]` from `specs` in one allocation (exportable when
  // `specs[0].external`), the second at the first's size rounded up to its alignment: the layout
  // of a two-plane texture on both sides of its fd. `planes[0]` owns the memory.
  static VkResult CreatePlanes(const GpuDevice* device, const ImageSpec specs[2],
                               GpuImage planes[2]);
  // The same planes on memory imported from `fd` (consumed, also on failure): `size` bytes of
  // memory type `memory_type`, as the exporter's CreatePlanes made them.
  static VkResult ImportPlanes(const GpuDevice* device, const ImageSpec specs[2], int fd,
                               uint64_t size, uint32_t memory_type, GpuImage planes[2]);
  // A view of the whole image as `format`.
  VkResult CreateView(VkFormat format);
  // The memory as a new fd numbered 3 or above (0, 1 and 2 keep their meaning), or -1.
  int ExportFd() const;
  void Release();

  bool valid() const { return image_ != VK_NULL_HANDLE; }
  VkImage image() const { return image_; }
  VkImageView view() const { return view_; }
  const ImageSpec& spec() const { return spec_; }
  uint64_t allocation_size() const { return allocation_size_; }
  uint32_t memory_type() const { return memory_type_; }
  // The layout the last submitted commands left it in.
  VkImageLayout layout() const { return layout_; }
  void set_layout(VkImageLayout layout) { layout_ = layout; }

 private:
  VkResult CreateImage(const GpuDevice* device, const ImageSpec& spec);
  // What the made image asks of its memory.
  VkMemoryRequirements MemoryRequirements() const;
  // Binds the made image to memory imported from `fd` (consumed, also on failure).
  VkResult BindImported(int fd, uint64_t size, uint32_t memory_type);
  // CreatePlanes (fd < 0) or ImportPlanes.
  static VkResult MakePlanes(const GpuDevice* device, const ImageSpec specs[2], int fd,
                             uint64_t size, uint32_t memory_type, GpuImage planes[2]);

  const GpuDevice* device_ = nullptr;
  ImageSpec spec_;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  uint64_t allocation_size_ = 0;
  uint32_t memory_type_ = 0;
  VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
};

// The planes of a picture of a two-plane 4:2:0 format (NV12's G8_B8R8_2PLANE_420 and P010's
// G10X6_B10X6R10X6_2PLANE_420_3PACK16) as images of their own: luma R8 or R16 of the picture's
// size, interleaved chroma R8G8 or R16G16 of half of it, rounded up. False for other formats.
bool TwoPlaneSpecs(const ImageSpec& picture, ImageSpec planes[2]);

// A host-visible, coherent buffer, mapped for its whole life.
class GpuBuffer {
 public:
  GpuBuffer() = default;
  ~GpuBuffer() { Release(); }
  GpuBuffer(const GpuBuffer&) = delete;
  GpuBuffer& operator=(const GpuBuffer&) = delete;

  VkResult Create(const GpuDevice* device, uint64_t size, VkBufferUsageFlags usage);
  void Release();
  bool valid() const { return buffer_ != VK_NULL_HANDLE; }
  VkBuffer buffer() const { return buffer_; }
  void* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  const GpuDevice* device_ = nullptr;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  void* data_ = nullptr;
  uint64_t size_ = 0;
};

// One layout transition (and queue family transfer, when the families are given) of a whole
// colour image.
struct ImageTransition {
  VkImage image = VK_NULL_HANDLE;
  VkImageLayout from = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout to = VK_IMAGE_LAYOUT_UNDEFINED;
  VkAccessFlags src_access = 0;
  VkAccessFlags dst_access = 0;
  uint32_t src_family = VK_QUEUE_FAMILY_IGNORED;
  uint32_t dst_family = VK_QUEUE_FAMILY_IGNORED;
};
void RecordTransition(const VulkanFunctions& vk, VkCommandBuffer commands,
                      const ImageTransition& transition,
                      VkPipelineStageFlags src_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                      VkPipelineStageFlags dst_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);

// Records a copy of a `width` x `height` area of one whole-colour image into another.
void RecordCopy(const VulkanFunctions& vk, VkCommandBuffer commands, VkImage from,
                VkOffset2D from_offset, VkImage to, uint32_t width, uint32_t height);

// The device's one command buffer, submitted and waited for at once: one frame in flight, so
// nothing recorded is ever still running when the next use begins.
class CommandContext {
 public:
  explicit CommandContext(const GpuDevice* device);
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  // Starts recording; VK_NULL_HANDLE when the context could not be made.
  VkCommandBuffer Begin();
  // Before the commands run, waits on the GPU for timeline `semaphore` to reach `value`.
  void Wait(VkSemaphore semaphore, uint64_t value);
  // Sets timeline `semaphore` to `value` when the commands are done.
  void Signal(VkSemaphore semaphore, uint64_t value);
  // Submits what was recorded and waits for it to finish.
  VkResult Submit();

 private:
  static constexpr int kMaxSemaphores = 8;
  const GpuDevice* device_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  VkSemaphore waits_[kMaxSemaphores] = {};
  uint64_t wait_values_[kMaxSemaphores] = {};
  VkPipelineStageFlags wait_stages_[kMaxSemaphores] = {};
  int wait_count_ = 0;
  VkSemaphore signals_[kMaxSemaphores] = {};
  uint64_t signal_values_[kMaxSemaphores] = {};
  int signal_count_ = 0;
  bool recording_ = false;
};

}  // namespace gpu
