// Decoder, hardware decoding set-up on the video decode thread: the pre-check, the hardware
// device, the decoder's own codec context and the GPU converter that turns its frames into shared
// textures. "d3d11va" is VAAPI (frames imported as dma-bufs) or, with
// ORVEL_HW_FRAMES=vulkan-upload, a Vulkan device into which software-decoded frames are uploaded.
#include <cstdlib>
#include <cstring>

#include "engine/decoder/decoder.h"
#include "gpu/dxva2_render.h"
#include "gpu/gpu_device.h"
#include "gpu/nv_render.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

void NVRenderDeleter::operator()(NVRender* render) const { DestroyNVRender(render); }
void DXVA2RenderDeleter::operator()(DXVA2Render* render) const { DestroyDXVA2Render(render); }

namespace {

AVPixelFormat Offered(const AVPixelFormat* offered, AVPixelFormat wanted) {
  for (const AVPixelFormat* format = offered; format && *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == wanted) return wanted;
  }
  return AV_PIX_FMT_NONE;
}

AVPixelFormat GetD3D11Format(AVCodecContext* /*context*/, const AVPixelFormat* offered) {
  return Offered(offered, AV_PIX_FMT_VAAPI);
}

// The two-hop path decodes on the same VAAPI device: its surfaces are VAAPI ones too (the
// DXVA2Render draws them on the decoder's device first). A VAAPI decoder never offers a DXVA2
// surface.
AVPixelFormat GetDxva2Format(AVCodecContext* /*context*/, const AVPixelFormat* offered) {
  return Offered(offered, AV_PIX_FMT_VAAPI);
}

}  // namespace

// One row of the hardware paths: what it asks FFmpeg for and what its failures return.
struct Decoder::HardwarePath {
  AVPixelFormat (*get_format)(AVCodecContext*, const AVPixelFormat*);
  int no_config;
  int no_device;
  bool dxva2;              // makes the two-hop converter
  const char* init_trace;  // "Init ... = %d"
};

PrecheckSource Decoder::ChooseHardwareFrames() {
  const char* value = std::getenv("ORVEL_HW_FRAMES");
  return value != nullptr && std::strcmp(value, "vulkan-upload") == 0
             ? PrecheckSource::kVulkanUpload
             : PrecheckSource::kVaapi;
}

AVCodecContext* Decoder::OpenHardwareDecoder(AVStream* stream, const AVCodec* codec) {
  if (codec == nullptr || (!d3d11va_ && !dxva2_)) return nullptr;
  hw_codec_context_ = MakeCodecContext(stream);
  if (!hw_codec_context_) return nullptr;
  AVCodecContext* context = hw_codec_context_.get();
  // As a context fresh from FFmpeg's defaults decodes: on one thread.
  context->thread_count = 1;
  int ret = 0;
  if (d3d11va_) {
    ret = precheck_d3d11va_hw(device_.c_str(), hw_frames_);
    if (ret != 0) {
      av_log(nullptr, AV_LOG_ERROR, "test d3d11 hw failed ret-%d\n", ret);
      ReleaseHardwareDecoder();
      return nullptr;
    }
    // The pre-check may have waited for seconds: a decoder being stopped makes nothing more.
    if (!running_.load()) {
      ReleaseHardwareDecoder();
      return nullptr;
    }
    ret = InitD3D11va(codec, context);
    av_log(nullptr, AV_LOG_INFO, "init d3d11 hw ret-%d\n", ret);
  } else {
    ret = InitDxva2(codec, context);
    av_log(nullptr, AV_LOG_INFO, "init dxva2 hw ret-%d\n", ret);
  }
  if (hw_device_ctx_ && ret == 0) {
    ret = avcodec_open2(context, codec, nullptr);
    av_log(nullptr, AV_LOG_INFO, "avcodec open hw ret-%d\n", ret);
    if (ret == 0) return context;
  }
  // Nothing of a hardware decoder that will not be used stays for the thread's life.
  ReleaseHardwareDecoder();
  return nullptr;
}

int Decoder::InitD3D11va(const AVCodec* codec, AVCodecContext* context) {
  static constexpr HardwarePath kD3D11va = {GetD3D11Format, -1, -2, false, "Init D3D11va = %d\n"};
  return InitHardware(kD3D11va, codec, context);
}

int Decoder::InitDxva2(const AVCodec* codec, AVCodecContext* context) {
  static constexpr HardwarePath kDxva2 = {GetDxva2Format, -3, -4, true, "Init DXVA2 = %d\n"};
  return InitHardware(kDxva2, codec, context);
}

int Decoder::InitHardware(const HardwarePath& path, const AVCodec* codec, AVCodecContext* context) {
  const bool upload = hw_frames_ == PrecheckSource::kVulkanUpload;
  const AVHWDeviceType type = av_hwdevice_find_type_by_name(upload ? "vulkan" : "vaapi");
  // FFmpeg has no Vulkan decoder: with uploaded frames the codec's own software decoder decodes
  // on this context and no hardware configuration is looked for.
  bool matched = upload;
  for (int i = 0; !matched; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (config == nullptr) break;
    matched = (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0 &&
              config->device_type == type;
  }
  if (!matched) return path.no_config;
  if (!upload) context->get_format = path.get_format;

  // The converters draw on a Vulkan device on the same adapter; uploaded frames live on it too.
  int ret = 0;
  gpu::AvBufferRefPtr vulkan = gpu::CreateVulkanDeviceContext(device_.c_str(), &ret);
  if (!vulkan) {
    av_log(nullptr, AV_LOG_ERROR, "vulkan device %s not created: %d (%s)\n", device_.c_str(), ret,
           AvErrorText(ret).c_str());
    return path.no_device;
  }
  if (upload) {
    hw_device_ctx_.reset(av_buffer_ref(vulkan.get()));
    if (!hw_device_ctx_) return path.no_device;
  } else {
    std::unique_ptr<gpu::GpuDevice> device = gpu::GpuDevice::Open(vulkan.get());
    const std::string node = device ? gpu::RenderNode(*device) : "";
    AVBufferRef* created = nullptr;
    ret = av_hwdevice_ctx_create(&created, type, node.empty() ? nullptr : node.c_str(), nullptr, 0);
    if (ret < 0) {
      av_log(nullptr, AV_LOG_ERROR, "vaapi device %s not created: %d (%s)\n", node.c_str(), ret,
             AvErrorText(ret).c_str());
      return path.no_device;
    }
    hw_device_ctx_.reset(created);
    context->hw_device_ctx = av_buffer_ref(hw_device_ctx_.get());
  }
  if (path.dxva2) {
    dxva2_render_.reset(CreateDXVA2Render(vulkan.get()));
  } else {
    nv_render_.reset(CreateNVRender(vulkan.get()));
  }
  // Without a converter no frame could ever be shown.
  if (!nv_render_ && !dxva2_render_) {
    av_log(nullptr, AV_LOG_ERROR, "no converter on vulkan device %s\n", device_.c_str());
    av_buffer_unref(&context->hw_device_ctx);
    hw_device_ctx_.reset();
    return path.no_device;
  }
  av_log(nullptr, AV_LOG_VERBOSE, path.init_trace, ret);
  return 0;
}

void Decoder::ReleaseHardwareDecoder() {
  hw_codec_context_.reset();
  // The converters live on the device: they go first.
  dxva2_render_.reset();
  nv_render_.reset();
  hw_device_ctx_.reset();
}
