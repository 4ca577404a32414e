// The host side of a shared frame texture: takes the fd from the process that exports it (or
// duplicates it in that same process), checks the device, imports the memory into an identical
// image and reads its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "gpu/gpu_image.h"
#include "orvel/shared_texture_desc.h"

class SharedTextureImport {
 public:
  // Textures stay imported for this many generations: more than the converter's ring holds, so
  // a host that opens every frame takes each texture's fd once.
  static constexpr size_t kKeptTextures = 8;

  // Imports into the Vulkan device of `device_context` (referenced while this object lives).
  explicit SharedTextureImport(AVBufferRef* device_context);
  ~SharedTextureImport();
  SharedTextureImport(const SharedTextureImport&) = delete;
  SharedTextureImport& operator=(const SharedTextureImport&) = delete;

  // Opens texture `handle` (an fd of process `desc.pid`) of `width` x `height`. The textures of
  // the last kKeptTextures generations opened stay imported; the fd is taken only for a
  // generation not among them (a new exporter drops them all). 0; -EPERM when the exporter may
  // not be traced (another user, not dumpable, Yama), -ESRCH when it has ended, -EBADF when it
  // holds no such fd; -2 for no device, a description that is not one, another device or
  // driver, or a failed import.
  int Open(uint64_t handle, uint32_t width, uint32_t height, const SharedTextureDesc& desc);
  // The picture last opened as RGBA bytes, rows top first (width x 4 bytes each): 0, or -1 when
  // the last Open failed.
  int ReadPixels(std::vector<uint8_t>* rgba);
  // True when `desc` names this import's device and driver (what Open checks first).
  bool SameDevice(const SharedTextureDesc& desc) const;

 private:
  struct Imported {
    uint64_t generation;
    std::unique_ptr<gpu::GpuImage> image;
  };
  int TakeFd(uint64_t handle, uint32_t pid);
  void Forget();

  std::unique_ptr<gpu::GpuDevice> device_;
  std::unique_ptr<gpu::CommandContext> context_;
  std::deque<Imported> images_;  // of exporter pid_, the one opened last first
  gpu::GpuImage* current_ = nullptr;
  uint32_t pid_ = 0;
  int pidfd_ = -1;  // of pid_, opened once
};
