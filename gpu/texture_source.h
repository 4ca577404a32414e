// One input of an NVRender: a private copy of the picture to draw (planes copied from a decoded
// frame, or a texture imported from a shared fd), the views the shaders read and the quad.
#pragma once

#include <cstdint>

#include "gpu/gpu_image.h"

extern "C" {
#include <libavutil/hwcontext_vulkan.h>
}

enum TextureSourceKind : uint32_t {
  TEXTURE_SOURCE_RGBA = 0,       // one view
  TEXTURE_SOURCE_I420 = 1,       // three views
  TEXTURE_SOURCE_NV12_COPY = 2,  // copy of a decoded frame's planes: two views
  TEXTURE_SOURCE_SHARED = 3,     // copy of a texture opened by fd: views by format
};

// The planes of a decoded NV12 or P010 picture on the source's device: luma (R8 or R16) and
// interleaved chroma (R8G8 or R16G16) of a surface of `width` x `height`.
struct FramePlanes {
  VkImage image[2] = {};
  VkFormat format[2] = {};
  uint32_t width = 0;
  uint32_t height = 0;
  // The frame that owns the images: waited on, signalled, and its layouts kept up to date. Null
  // for planes imported for this copy alone, which start in `layout`.
  AVVkFrame* vk_frame = nullptr;
  VkImageLayout layout[2] = {};
  // For planes of another API (dma-bufs): the queue family they are acquired from for the copy
  // and given back to after it; ignored otherwise.
  uint32_t src_family = VK_QUEUE_FAMILY_IGNORED;
};

class TextureSource {
 public:
  // `device` and `context` belong to the NVRender, which outlives its sources.
  TextureSource(unsigned index, const gpu::GpuDevice* device, gpu::CommandContext* context);
  ~TextureSource();
  TextureSource(const TextureSource&) = delete;
  TextureSource& operator=(const TextureSource&) = delete;

  // Releases the local copy, its views and the opened texture (kind, handle and quad stay).
  void ReleaseViews();
  // Copies the whole picture of `texture` (kind 2).
  VkResult SetTexture(const FramePlanes& texture, unsigned colorspace, unsigned range);
  // Copies the `width` x `height` area at (x, y) of `texture` (kind 2).
  VkResult SetTextureRegion(const FramePlanes& texture, unsigned colorspace, unsigned range,
                            unsigned x, unsigned y, unsigned width, unsigned height);
  // Opens the texture this process exports under `handle` (kind 3): 0, -1 when a step after the
  // import fails, -2 when it cannot be imported (no such texture, another device or driver, a
  // handle <= 0). The keyed mutex has no counterpart: the flag is ignored.
  int OpenSharedHandle(int handle, bool keyed_mutex);
  // Copies the opened texture (each plane of a two-plane one) into the local copy: 0, or -1
  // without both.
  int CopySharedTexture();
  void CreateQuad(float left, float top, float right, float bottom, float z);

  unsigned index() const { return index_; }
  uint32_t kind() const { return kind_; }
  uint32_t colorspace() const { return colorspace_; }
  uint32_t range() const { return range_; }
  VkFormat format() const { return format_; }
  // The views of the local copy: [0] luma or the whole picture, [1] chroma.
  VkImageView view(int i) const { return i < 2 ? copy_[i].view() : VK_NULL_HANDLE; }
  VkBuffer vertex_buffer() const { return vertex_buffer_.buffer(); }

 private:
  VkResult CopyPlanes(const FramePlanes& texture, unsigned x, unsigned y, unsigned width,
                      unsigned height);
  VkResult EnsureCopy(VkFormat luma, VkFormat chroma, unsigned width, unsigned height);

  const gpu::GpuDevice* device_;
  gpu::CommandContext* context_;
  unsigned index_;
  uint32_t kind_ = 0;
  uint32_t colorspace_ = 6;
  uint32_t range_ = 1;
  gpu::GpuBuffer vertex_buffer_;
  gpu::GpuImage copy_[2];  // the local copy the shaders read: [0] luma or RGBA, [1] chroma
  // The texture imported from a shared fd: [0] it or its luma plane, [1] its chroma plane.
  gpu::GpuImage opened_[2];
  int opened_handle_ = 0;
  uint64_t opened_generation_ = 0;
  VkFormat format_ = VK_FORMAT_UNDEFINED;  // of the opened texture
};
