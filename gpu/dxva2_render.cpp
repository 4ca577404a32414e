// The two-hop converter: the decoder's device draws the picture into texture9, the private
// device imports texture9 and draws it rotated.
#include "gpu/dxva2_render.h"

#include <string>
#include <vector>

#include "core/trace_log.h"
#include "gpu/vulkan_loader.h"

DXVA2Render::DXVA2Render(AVBufferRef* decoder_device) {
  if (auto device = gpu::GpuDevice::Open(decoder_device)) {
    // BGRA like the X8R8G8B8 surface it stands for; one texture, since only the private device
    // reads it, right after it is written.
    device9_ = std::make_unique<NVRender>(std::move(device), VK_FORMAT_B8G8R8A8_UNORM, 1);
  }
  CreateD3D11Device();
  if (auto device = gpu::GpuDevice::Open(d3d11_device_.get())) {
    nv_render_ = std::make_unique<NVRender>(std::move(device));
  }
  TraceWrite(TRACE_LEVEL_INFO, false, "DXVA2Render New NVRender %p",
             static_cast<void*>(nv_render_.get()));
}

DXVA2Render::~DXVA2Render() {
  // Everything made on a device goes before the device's last reference.
  nv_render_.reset();
  d3d11_device_.reset();
  device9_.reset();
}

int DXVA2Render::CreateD3D11Device() {
  if (d3d11_device_) return 0;
  const std::vector<VkPhysicalDeviceType> types = gpu::ListPhysicalDeviceTypes();
  // Hardware, then the CPU rasteriser (WARP's counterpart), then any device (REFERENCE's).
  std::vector<size_t> order;
  for (bool cpu : {false, true}) {
    for (size_t i = 0; i < types.size(); ++i) {
      if ((types[i] == VK_PHYSICAL_DEVICE_TYPE_CPU) == cpu) {
        order.push_back(i);
        break;
      }
    }
  }
  if (!types.empty()) order.push_back(0);
  for (size_t index : order) {
    d3d11_device_ = gpu::CreateVulkanDeviceContext(std::to_string(index).c_str());
    if (d3d11_device_) break;
  }
  return 0;
}

void DXVA2Render::ConvertSurface(AVFrame* surface, unsigned width, unsigned height, int rotation) {
  // Decided on the target and the frame, not on an earlier texture9: one whose creation failed
  // is made again by the next frame's draw. When nothing is drawn into texture9 (no texture, or
  // a frame that cannot be read on the decoder's device), the private device gets no handle and
  // must not show what texture9 held before.
  FramePlanes planes;
  shared_handle9_ = 0;
  if (device9_ && device9_->EnsureTarget(width, height) == VK_SUCCESS &&
      device9_->ReadFramePlanes(surface, &planes)) {
    // The surface may be larger than the picture (aligned): only the top-left part is taken.
    device9_->ClearTarget();
    device9_->SetSourceTextureRegion(0, planes, surface->colorspace, surface->color_range, 0, 0,
                                     width, height);
    device9_->DrawSource(0, 0);
    shared_handle9_ = device9_->GetSharedHandle();
  }
  if (!nv_render_) return;
  const bool swap = rotation == 90 || rotation == 270;
  nv_render_->EnsureTarget(swap ? height : width, swap ? width : height);
  nv_render_->ClearTarget();
  const int result = nv_render_->SetSourceSharedHandle(0, shared_handle9_, false);
  if (result == 0) {
    nv_render_->DrawSource(0, static_cast<unsigned>(rotation));
  } else {
    TraceWrite(TRACE_LEVEL_ERROR, false, "nv render error ret=%d", result);
  }
  output_handle_ = nv_render_->GetSharedHandle();
}

const SharedTextureDesc* DXVA2Render::GetSharedTextureDesc() const {
  return nv_render_ ? nv_render_->GetSharedTextureDesc() : nullptr;
}

DXVA2Render* CreateDXVA2Render(AVBufferRef* decoder_device) {
  return new (std::nothrow) DXVA2Render(decoder_device);
}

int DXVA2RenderFrame(DXVA2Render* render, AVFrame* frame, int width, int height, int rotation) {
  if (render == nullptr) return 0;
  render->ConvertSurface(frame, width > 0 ? static_cast<unsigned>(width) : 0,
                         height > 0 ? static_cast<unsigned>(height) : 0, rotation);
  return render->GetSharedHandle();
}

const SharedTextureDesc* DXVA2RenderGetSharedTextureDesc(DXVA2Render* render) {
  return render != nullptr ? render->GetSharedTextureDesc() : nullptr;
}

void DestroyDXVA2Render(DXVA2Render* render) { delete render; }
