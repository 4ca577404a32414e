// HardwareVideoDecoder: the hardware paths' set-up, the texture fill and the fall-back's packets.
#include "engine/decoder/hardware_video_decoder.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/trace_log.h"
#include "engine/buffers/video_buffer.h"
#include "gpu/dxva2_render.h"
#include "gpu/gpu_device.h"
#include "gpu/nv_render.h"
#include "gpu/software_frame_upload.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

void NVRenderDeleter::operator()(NVRender* render) const { DestroyNVRender(render); }
void DXVA2RenderDeleter::operator()(DXVA2Render* render) const { DestroyDXVA2Render(render); }

namespace {

// What the hardware decoder's packets since a key frame may hold before they are let go: a long
// group of pictures at a high rate; beyond it a fall-back starts at the failed packet itself.
constexpr size_t kKeptPacketBytes = size_t{64} << 20;

AVPixelFormat Offered(const AVPixelFormat* offered, AVPixelFormat wanted) {
  for (const AVPixelFormat* format = offered; format && *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == wanted) return wanted;
  }
  return AV_PIX_FMT_NONE;
}

// Both paths decode on a VAAPI device: the two-hop path's surfaces are VAAPI ones too (the
// DXVA2Render draws them on the decoder's device first). A VAAPI decoder never offers a DXVA2
// surface.
AVPixelFormat GetVaapiFormat(AVCodecContext* /*context*/, const AVPixelFormat* offered) {
  return Offered(offered, AV_PIX_FMT_VAAPI);
}

bool IsHardwareSurface(const AVFrame& frame) {
  return frame.format == AV_PIX_FMT_VAAPI || frame.format == AV_PIX_FMT_VULKAN;
}

}  // namespace

struct HardwareVideoDecoder::Path {
  AVPixelFormat (*get_format)(AVCodecContext*, const AVPixelFormat*);
  int no_config;
  int no_device;
  bool dxva2;              // makes the two-hop converter
  const char* init_trace;  // "Init ... = %d"
};

PrecheckSource HardwareVideoDecoder::FramesFromEnvironment() {
  const char* value = std::getenv("ORVEL_HW_FRAMES");
  return value != nullptr && std::strcmp(value, "vulkan-upload") == 0
             ? PrecheckSource::kVulkanUpload
             : PrecheckSource::kVaapi;
}

HardwareVideoDecoder::HardwareVideoDecoder(Settings settings, const void* owner)
    : settings_(std::move(settings)), owner_(owner) {}

HardwareVideoDecoder::~HardwareVideoDecoder() { Release(); }

AVCodecContext* HardwareVideoDecoder::Open(CodecContextPtr made, const AVCodec* codec,
                                           const std::atomic<bool>& running) {
  if (codec == nullptr || !Allowed()) return nullptr;
  codec_context_ = std::move(made);
  if (!codec_context_) return nullptr;
  AVCodecContext* context = codec_context_.get();
  // As a context fresh from FFmpeg's defaults decodes: on one thread.
  context->thread_count = 1;
  int ret = 0;
  if (settings_.d3d11va) {
    ret = precheck_d3d11va_hw(settings_.device.c_str(), settings_.frames);
    if (ret != 0) {
      av_log(nullptr, AV_LOG_ERROR, "test d3d11 hw failed ret-%d\n", ret);
      Release();
      return nullptr;
    }
    // The pre-check may have waited for seconds: a decoder being stopped makes nothing more.
    if (!running.load()) {
      Release();
      return nullptr;
    }
    ret = InitD3D11va(codec, context);
    av_log(nullptr, AV_LOG_INFO, "init d3d11 hw ret-%d\n", ret);
  } else {
    ret = InitDxva2(codec, context);
    av_log(nullptr, AV_LOG_INFO, "init dxva2 hw ret-%d\n", ret);
  }
  if (device_ && ret == 0) {
    ret = avcodec_open2(context, codec, nullptr);
    av_log(nullptr, AV_LOG_INFO, "avcodec open hw ret-%d\n", ret);
    if (ret == 0) return context;
  }
  // Nothing of a hardware decoder that will not be used stays for the thread's life.
  Release();
  return nullptr;
}

int HardwareVideoDecoder::InitD3D11va(const AVCodec* codec, AVCodecContext* context) {
  static constexpr Path kD3D11va = {GetVaapiFormat, -1, -2, false, "Init D3D11va = %d\n"};
  return Init(kD3D11va, codec, context);
}

int HardwareVideoDecoder::InitDxva2(const AVCodec* codec, AVCodecContext* context) {
  static constexpr Path kDxva2 = {GetVaapiFormat, -3, -4, true, "Init DXVA2 = %d\n"};
  return Init(kDxva2, codec, context);
}

int HardwareVideoDecoder::Init(const Path& path, const AVCodec* codec, AVCodecContext* context) {
  const bool upload = settings_.frames == PrecheckSource::kVulkanUpload;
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
  const char* adapter = settings_.device.c_str();
  int ret = 0;
  BufferRefPtr vulkan = gpu::CreateVulkanDeviceContext(adapter, &ret);
  if (!vulkan) {
    av_log(nullptr, AV_LOG_ERROR, "vulkan device %s not created: %d (%s)\n", adapter, ret,
           AvErrorText(ret).c_str());
    return path.no_device;
  }
  if (upload) {
    device_.reset(av_buffer_ref(vulkan.get()));
    if (!device_) return path.no_device;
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
    device_.reset(created);
    context->hw_device_ctx = av_buffer_ref(device_.get());
  }
  if (path.dxva2) {
    dxva2_render_.reset(CreateDXVA2Render(vulkan.get()));
  } else {
    nv_render_.reset(CreateNVRender(vulkan.get()));
  }
  // Without a converter no frame could ever be shown.
  if (!nv_render_ && !dxva2_render_) {
    av_log(nullptr, AV_LOG_ERROR, "no converter on vulkan device %s\n", adapter);
    av_buffer_unref(&context->hw_device_ctx);
    device_.reset();
    return path.no_device;
  }
  av_log(nullptr, AV_LOG_VERBOSE, path.init_trace, ret);
  return 0;
}

bool HardwareVideoDecoder::Fills(const AVFrame& frame, const AVCodecContext* decoding) const {
  return IsHardwareSurface(frame) ||
         (settings_.frames == PrecheckSource::kVulkanUpload && Decodes(decoding));
}

bool HardwareVideoDecoder::Fill(AVFrame* frame, VideoBuffer* buffer, int64_t pts, uint32_t flags,
                                int32_t rotation) {
  if (IsHardwareSurface(*frame)) return FillTexture(frame, buffer, pts, flags, rotation);
  if (!upload_) upload_ = std::make_unique<SoftwareFrameUpload>(device_.get());
  AVFrame* surface = upload_->Upload(frame);
  return surface != nullptr && FillTexture(surface, buffer, pts, flags, rotation);
}

bool HardwareVideoDecoder::FillTexture(AVFrame* frame, VideoBuffer* buffer, int64_t pts,
                                       uint32_t flags, int32_t rotation) {
  int handle = 0;
  const SharedTextureDesc* desc = nullptr;
  if (nv_render_) {
    handle = NVRenderFrame(nv_render_.get(), frame, rotation);
    desc = NVRenderGetSharedTextureDesc(nv_render_.get());
  } else if (dxva2_render_) {
    handle = DXVA2RenderFrame(dxva2_render_.get(), frame, frame->width, frame->height, rotation);
    desc = DXVA2RenderGetSharedTextureDesc(dxva2_render_.get());
  }
  if (handle <= 0 || desc == nullptr) {
    // No texture was made (a size the device cannot have, a frame it cannot read): there is no
    // picture to hand over, and a handle of 0 would name none.
    TraceWrite(TRACE_LEVEL_INFO, false, "[warn] video decode: no texture for a %dx%d frame",
               frame->width, frame->height);
    return false;
  }
  const bool swap = rotation == 90 || rotation == 270;
  const auto width = static_cast<uint32_t>(swap ? frame->height : frame->width);
  const auto height = static_cast<uint32_t>(swap ? frame->width : frame->height);
  return buffer->SetTexture(static_cast<uint64_t>(handle), *desc, width, height, pts, flags);
}

void HardwareVideoDecoder::KeepForSoftware(const AVPacket& packet) {
  if ((packet.flags & AV_PKT_FLAG_KEY) != 0) {
    since_key_.clear();
    since_key_bytes_ = 0;
    since_key_whole_ = true;
  }
  if (!since_key_whole_) return;
  // The empty packet that drains the decoder must stay empty: a clone gets a buffer, and a
  // decoder refuses data of size 0 instead of draining.
  PacketPtr kept(packet.data == nullptr && packet.size == 0 ? av_packet_alloc()
                                                            : av_packet_clone(&packet));
  since_key_bytes_ += static_cast<size_t>(packet.size > 0 ? packet.size : 0);
  if (!kept || since_key_bytes_ > kKeptPacketBytes) {
    since_key_.clear();
    since_key_bytes_ = 0;
    since_key_whole_ = false;
    return;
  }
  since_key_.push_back(std::move(kept));
}

void HardwareVideoDecoder::Flushed() {
  since_key_.clear();
  since_key_bytes_ = 0;
  since_key_whole_ = false;
}

void HardwareVideoDecoder::FallBack(PacketPtr failed, uint32_t flags, const char* why) {
  TraceWrite(TRACE_LEVEL_INFO, true, "[warn] Decoder-%p hardware %s: decoding in software", owner_,
             why);
  taken_over_flags_ = flags;
  // A software decoder that began at a packet within a group of pictures would miss the
  // pictures it refers to: it begins at the key frame, unless the packets since then were too
  // many to keep.
  if (!since_key_whole_ || since_key_.empty()) {
    since_key_.clear();
    since_key_.push_back(std::move(failed));
  }
  since_key_whole_ = false;
  upload_.reset();
  // The converters stay until the thread ends: buffers in the pools still name their textures.
  device_.reset();
  codec_context_.reset();
}

bool HardwareVideoDecoder::NextTakenOver(PacketPtr* packet, uint32_t* flags) {
  if (since_key_.empty() || codec_context_) return false;
  *packet = std::move(since_key_.front());
  since_key_.pop_front();
  *flags = taken_over_flags_;
  return true;
}

void HardwareVideoDecoder::Release() {
  upload_.reset();
  codec_context_.reset();
  // The converters live on the device: they go first.
  dxva2_render_.reset();
  nv_render_.reset();
  device_.reset();
}
