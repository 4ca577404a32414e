// The host side of a shared frame texture: takes the fd from the process that exports it (or
// duplicates it in that same process), checks the device, imports the memory into an identical
// image and reads its pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/gpu_image.h"
#include "orvel/shared_texture_desc.h"

class SharedTextureImport {
 public:
  // Imports into the Vulkan device of `device_context` (referenced while this object lives).
  explicit SharedTextureImport(AVBufferRef* device_context);
  ~SharedTextureImport();
  SharedTextureImport(const SharedTextureImport&) = delete;
  SharedTextureImport& operator=(const SharedTextureImport&) = delete;

  // Opens texture `handle` (an fd of process `desc.pid`) of `width` x `height`. The fd is taken
  // again only when the generation changes. 0; -EPERM when the exporter may not be traced (another
  // user, not dumpable, Yama), -ESRCH when it has ended, -EBADF when it holds no such fd; -2 for
  // no device, a description that is not one, another device or driver, or a failed import.
  int Open(uint64_t handle, uint32_t width, uint32_t height, const SharedTextureDesc& desc);
  // The opened picture as RGBA bytes, rows top first (width x 4 bytes each): 0, or -1.
  int ReadPixels(std::vector<uint8_t>* rgba);

 private:
  void Close();

  std::unique_ptr<gpu::GpuDevice> device_;
  std::unique_ptr<gpu::CommandContext> context_;
  gpu::GpuImage image_;
  uint32_t pid_ = 0;
  int pidfd_ = -1;  // of pid_, opened once
  uint64_t generation_ = 0;
};
