// DXVA2Render: the two-hop converter. On the decoder's device a frame is drawn 1:1 into a
// shareable BGRA texture of its own (texture9); on a private device an NVRender opens that
// texture by its fd and draws it, rotated, into the SharedFrameTexture. Used by one thread.
#pragma once

#include <memory>

#include "gpu/nv_render.h"

class DXVA2Render {
 public:
  // `decoder_device` is the decoder's FFmpeg Vulkan device context (referenced); null gives a
  // converter with no device of the decoder, which never makes texture9.
  explicit DXVA2Render(AVBufferRef* decoder_device);
  ~DXVA2Render();
  DXVA2Render(const DXVA2Render&) = delete;
  DXVA2Render& operator=(const DXVA2Render&) = delete;

  // The private device: the first device that is not a CPU one, else a CPU one, else any. 0.
  int CreateD3D11Device();
  // Draws the `width` x `height` top-left part of `surface` into texture9, then, rotated, into
  // the shared texture.
  void ConvertSurface(AVFrame* surface, unsigned width, unsigned height, int rotation);
  // The shared texture of the last conversion: its fd (0 before the first) and description.
  int GetSharedHandle() const { return output_handle_; }
  const SharedTextureDesc* GetSharedTextureDesc() const;
  // The fd of texture9, 0 when there is none.
  int shared_handle9() const { return shared_handle9_; }
  NVRender* nv_render() const { return nv_render_.get(); }

 private:
  // The 1:1 draw on the decoder's device; its one shared texture is texture9.
  std::unique_ptr<NVRender> device9_;
  int shared_handle9_ = 0;
  int output_handle_ = 0;
  BufferRefPtr d3d11_device_;
  std::unique_ptr<NVRender> nv_render_;  // on d3d11_device_; null when it could not be made
};

DXVA2Render* CreateDXVA2Render(AVBufferRef* decoder_device);
// ConvertSurface, then the shared texture's fd; 0 for a null renderer.
int DXVA2RenderFrame(DXVA2Render* render, AVFrame* frame, int width, int height, int rotation);
const SharedTextureDesc* DXVA2RenderGetSharedTextureDesc(DXVA2Render* render);
void DestroyDXVA2Render(DXVA2Render* render);
