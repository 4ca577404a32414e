// NVRender: turns one decoded frame per call into an RGBA SharedFrameTexture that other devices
// and processes import by fd. One quad is drawn from a TextureSource through a conversion shader
// (NV12, I420 or RGBA to RGBA, rotated by 0, 90, 180 or 270 degrees) into a render target, which
// is then copied into the next texture of a ring. Used by one thread at a time; its own steps write
// no log (the VAAPI import logs its failures).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "gpu/drm_frame_import.h"
#include "gpu/gpu_image.h"
#include "gpu/shared_texture.h"
#include "gpu/texture_source.h"

struct AVFrame;

// Textures per output size: 3 frames in the Decoder's pool, 2 in the Player's, 2 for the host's
// read, so no texture is rewritten while a buffer that names it can still be read.
inline constexpr unsigned kSharedTextureRing = 7;

class NVRender {
 public:
  // `target_format` is the format of the render target and the shared textures; `ring_size`
  // textures are written in turn.
  explicit NVRender(std::unique_ptr<gpu::GpuDevice> device,
                    VkFormat target_format = VK_FORMAT_R8G8B8A8_UNORM,
                    unsigned ring_size = kSharedTextureRing);
  ~NVRender();
  NVRender(const NVRender&) = delete;
  NVRender& operator=(const NVRender&) = delete;

  // Makes the render target and the first shared texture of a `width` x `height` output, unless
  // the target has that size already. The new texture is made before the old ones go, so its fd
  // is never the number of the one it replaces.
  VkResult EnsureTarget(unsigned width, unsigned height);
  void ClearTarget();
  // The surface size of a decoded frame (its frames context's width and height).
  void GetTextureSize(const AVFrame* texture, unsigned* width, unsigned* height);
  TextureSource* GetSource(unsigned index);
  void SetSourceTexture(unsigned index, const FramePlanes& texture, unsigned colorspace,
                        unsigned range);
  void SetSourceTextureRegion(unsigned index, const FramePlanes& texture, unsigned colorspace,
                              unsigned range, unsigned x, unsigned y, unsigned width,
                              unsigned height);
  int SetSourceSharedHandle(unsigned index, int handle, bool keyed_mutex);
  // Draws source `index` rotated into the render target and copies it into the next shared
  // texture. A missing pipeline, view or buffer skips only the draw: the clear is still copied.
  void DrawSource(unsigned index, unsigned rotation);
  // The fd of the shared texture written last (0 for none, also after a new target before its
  // first draw) and its description (null for none; valid until the next call that changes the
  // target).
  int GetSharedHandle() const;
  const SharedTextureDesc* GetSharedTextureDesc() const;

  const gpu::GpuDevice* device() const { return device_.get(); }
  // The planes of a Vulkan or (mapped) VAAPI frame on this device; false when it has none here.
  bool ReadFramePlanes(const AVFrame* frame, FramePlanes* planes);

 private:
  struct Ring {
    std::vector<std::unique_ptr<gpu::SharedTexture>> textures;
    unsigned frames_left = 0;  // of a retired ring: frames until it is released
  };
  void CreatePipelines();
  VkPipeline CreatePipeline(const uint32_t* code, size_t size);
  VkPipeline SelectPipeline(const TextureSource& source, int* views) const;
  gpu::SharedTexture* NextTexture();
  void RetireRing();

  std::unique_ptr<gpu::GpuDevice> device_;  // dies last: every object below lives on it
  gpu::CommandContext context_;
  VkFormat target_format_;
  unsigned ring_size_;
  gpu::GpuImage render_target_;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  Ring ring_;                  // the textures of the current output size
  std::vector<Ring> retired_;  // of earlier sizes, still named by frames in flight
  int current_ = -1;           // the texture written last, -1 for none
  unsigned next_ = 0;          // the texture written next
  uint64_t frame_serial_ = 0;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkShaderModule vertex_shader_ = VK_NULL_HANDLE;
  VkPipeline ps_rgba_ = VK_NULL_HANDLE;
  VkPipeline ps_i420_ = VK_NULL_HANDLE;
  VkPipeline ps_nv12_601_limited_ = VK_NULL_HANDLE;
  VkPipeline ps_nv12_601_full_ = VK_NULL_HANDLE;
  VkPipeline ps_nv12_709_limited_ = VK_NULL_HANDLE;
  VkPipeline ps_nv12_709_full_ = VK_NULL_HANDLE;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkDescriptorSet descriptor_set_ = VK_NULL_HANDLE;
  gpu::GpuBuffer rotate_buffer_;  // RotateConstants: 16 bytes, x = the rotation in degrees
  std::map<unsigned, std::unique_ptr<TextureSource>> sources_;
  std::unique_ptr<DrmFrameImport> drm_import_;  // planes of the last mapped VAAPI frame
};

// The converter on an FFmpeg Vulkan device context (referenced until DestroyNVRender); null when
// the context is not a usable Vulkan device.
NVRender* CreateNVRender(AVBufferRef* vulkan_device_ctx);
// Converts one AV_PIX_FMT_VULKAN (or AV_PIX_FMT_VAAPI) frame and returns the fd of the shared
// texture it wrote: 0 for a null renderer, a frame of another kind or device, or no target.
int NVRenderFrame(NVRender* render, AVFrame* frame, int rotation);
// The description of the texture of the last NVRenderFrame; null when there is none.
const SharedTextureDesc* NVRenderGetSharedTextureDesc(NVRender* render);
void DestroyNVRender(NVRender* render);
