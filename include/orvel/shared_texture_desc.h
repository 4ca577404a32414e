// What a host needs to import a shared frame texture besides its handle and size: the fields that
// a HardwareFrameBlock carries from offset 48 on, in the same order and layout.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t SHARED_TEXTURE_TAG = 0x314B564F;  // "OVK1"
inline constexpr uint32_t SHARED_TEXTURE_HANDLE_OPAQUE_FD = 1;
inline constexpr uint32_t SHARED_TEXTURE_HANDLE_DMA_BUF = 0x200;
inline constexpr uint32_t SHARED_TEXTURE_BLOCK_OFFSET = 48;  // where this record sits in the block

// The texture's handle is a file descriptor of process `pid` (the engine's). A host of another
// process takes it with pidfd_getfd, creates an image with the same format, size, usage and tiling
// (2D, one mip level, one layer, one sample, exclusive sharing, optimal tiling, external memory of
// `handle_type`), imports the memory (dedicated, `allocation_size`, `memory_type_index`) into it
// and acquires it from VK_QUEUE_FAMILY_EXTERNAL in layout `release_layout`. It imports only into a
// device whose deviceUUID and driverUUID equal the exporter's. A new `generation` means a new
// texture, even where a descriptor number comes back.
struct SharedTextureDesc {
  uint32_t tag;                // SHARED_TEXTURE_TAG
  uint32_t pid;                // the process that owns the descriptor
  uint32_t handle_type;        // SHARED_TEXTURE_HANDLE_OPAQUE_FD
  uint32_t format;             // VkFormat: 37 (R8G8B8A8_UNORM)
  uint64_t allocation_size;    // bytes of the dedicated allocation
  uint32_t memory_type_index;  // in the exporter's device, the same on an equal device
  uint32_t usage;              // VkImageUsageFlags
  uint32_t tiling;             // VkImageTiling: 0 optimal
  uint32_t release_layout;     // VkImageLayout it is handed over in: 1 GENERAL
  uint8_t device_uuid[16];
  uint8_t driver_uuid[16];
  uint64_t generation;    // never reused in a process
  uint64_t frame_serial;  // counts the frames that the converter wrote
};

static_assert(sizeof(SharedTextureDesc) == 88);
static_assert(offsetof(SharedTextureDesc, allocation_size) + SHARED_TEXTURE_BLOCK_OFFSET == 64);
static_assert(offsetof(SharedTextureDesc, device_uuid) + SHARED_TEXTURE_BLOCK_OFFSET == 88);
static_assert(offsetof(SharedTextureDesc, generation) + SHARED_TEXTURE_BLOCK_OFFSET == 120);
static_assert(offsetof(SharedTextureDesc, frame_serial) + SHARED_TEXTURE_BLOCK_OFFSET == 128);
