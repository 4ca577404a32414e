// A texture whose memory another device or process imports by its fd: the SharedFrameTexture of
// the converters, with the description a host needs, listed in the process's registry.
#pragma once

#include <cstdint>

#include "gpu/gpu_image.h"
#include "orvel/shared_texture_desc.h"

namespace gpu {

class SharedTexture {
 public:
  SharedTexture() = default;
  // Unlists the texture and closes its fd; importers keep the memory alive.
  ~SharedTexture();
  SharedTexture(const SharedTexture&) = delete;
  SharedTexture& operator=(const SharedTexture&) = delete;

  // Makes a `width` x `height` image of `format` (sampled, colour attachment, transfer source and
  // destination) in exportable memory, takes its fd and lists it. A two-plane format (NV12,
  // P010) is its two planes in one allocation (see TwoPlaneSpecs and GpuImage::CreatePlanes).
  VkResult Create(const GpuDevice* device, VkFormat format, uint32_t width, uint32_t height);

  int fd() const { return fd_; }
  // The image, or the luma plane of a two-plane texture.
  GpuImage& image() { return images_[0]; }
  // The chroma plane of a two-plane texture; not valid for any other.
  GpuImage& chroma() { return images_[1]; }
  const SharedTextureDesc& desc() const { return desc_; }
  void set_frame_serial(uint64_t serial);

 private:
  GpuImage images_[2];  // the image (or luma plane), the chroma plane
  int fd_ = -1;
  SharedTextureDesc desc_ = {};
};

// What the registry knows of a texture that this process exports.
struct SharedTextureInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  SharedTextureDesc desc = {};
};

// Looks up the texture exported under `fd`; false when this process exports none by that fd.
bool FindSharedTexture(int fd, SharedTextureInfo* info);

// The image description of a shared texture, as its importers must create it.
ImageSpec SharedTextureSpec(const SharedTextureInfo& info);

}  // namespace gpu
