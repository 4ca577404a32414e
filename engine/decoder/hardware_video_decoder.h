// Hardware video decoding, the video decode thread's alone: the set-up (pre-check, device, the
// decoder's own codec context, the GPU converter), the fill of a shared texture from each of its
// frames, and what a software decoder needs to take over when it fails. "d3d11va" is VAAPI
// (frames imported as dma-bufs) or, with ORVEL_HW_FRAMES=vulkan-upload, a Vulkan device into
// which software-decoded frames are uploaded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "gpu/ffmpeg_ptr.h"
#include "gpu/precheck.h"

class DXVA2Render;
class NVRender;
class SoftwareFrameUpload;
class VideoBuffer;

// The converters' owners: each converter ends through its destroy function.
struct NVRenderDeleter {
  void operator()(NVRender* render) const;
};
struct DXVA2RenderDeleter {
  void operator()(DXVA2Render* render) const;
};

class HardwareVideoDecoder {
 public:
  // What the decoder's configuration allows, read once by the Decoder's constructor.
  struct Settings {
    bool d3d11va = false;      // the path tried first
    bool dxva2 = false;        // tried only when d3d11va is not allowed
    std::string device = "0";  // the adapter's index as decimal text
    PrecheckSource frames = PrecheckSource::kVaapi;
  };

  // ORVEL_HW_FRAMES: where hardware frames come from ("vaapi", the default, or "vulkan-upload").
  static PrecheckSource FramesFromEnvironment();

  // `owner` is the Decoder that the log lines name.
  HardwareVideoDecoder(Settings settings, const void* owner);
  ~HardwareVideoDecoder();
  HardwareVideoDecoder(const HardwareVideoDecoder&) = delete;
  HardwareVideoDecoder& operator=(const HardwareVideoDecoder&) = delete;

  // Whether a hardware decoder may be tried at all.
  bool Allowed() const { return settings_.d3d11va || settings_.dxva2; }

  // Makes `context` (a fresh context of the stream, taken over) decode on the hardware: the
  // context, open, or null with everything made freed again. The pre-check may wait for seconds,
  // after which a decoder being stopped (`running` cleared) makes nothing more.
  AVCodecContext* Open(CodecContextPtr context, const AVCodec* codec,
                       const std::atomic<bool>& running);

  // Whether `decoding` is the hardware decoder (not once it has fallen back).
  bool Decodes(const AVCodecContext* decoding) const {
    return codec_context_ && decoding == codec_context_.get();
  }

  // Whether a frame that `decoding` gave becomes a texture here: a hardware surface, or with
  // uploaded frames any frame of the hardware decoder.
  bool Fills(const AVFrame& frame, const AVCodecContext* decoding) const;
  // Makes `frame` (uploaded first when it is a software frame) the converter's next shared
  // texture, turned by `rotation`, and `buffer` that texture; false when no texture was made.
  bool Fill(AVFrame* frame, VideoBuffer* buffer, int64_t pts, uint32_t flags, int32_t rotation);

  // While the hardware decoder decodes, a reference to each packet it is given back to the last
  // key frame: what a software decoder needs to take over at any packet.
  void KeepForSoftware(const AVPacket& packet);
  // The decoder was flushed: the packets before mean nothing to a decoder after it.
  void Flushed();
  // The hardware decoder failed on `failed`, the packet of a task with `flags`: it goes with its
  // device (the converters stay: buffers in the pools still name their textures), and the
  // software decoder is to take over from the last key frame through that packet.
  void FallBack(PacketPtr failed, uint32_t flags, const char* why);
  // The next packet the software decoder takes over, with its task's flags; false when none is
  // left.
  bool NextTakenOver(PacketPtr* packet, uint32_t* flags);

  // Frees the hardware decoder, its converters and then the device they live on.
  void Release();

 private:
  friend class DecoderHardwareTestPeer;
  // One row of the hardware paths: what it asks FFmpeg for and what its failures return.
  struct Path;

  // The set-up of each path: 0 ready, or the path's failure codes.
  int InitD3D11va(const AVCodec* codec, AVCodecContext* context);
  int InitDxva2(const AVCodec* codec, AVCodecContext* context);
  int Init(const Path& path, const AVCodec* codec, AVCodecContext* context);
  bool FillTexture(AVFrame* frame, VideoBuffer* buffer, int64_t pts, uint32_t flags,
                   int32_t rotation);

  const Settings settings_;
  const void* const owner_;
  // Declared device first, so that even the destructor ends the converters, which live on the
  // device, before it.
  BufferRefPtr device_;
  CodecContextPtr codec_context_;
  std::unique_ptr<NVRender, NVRenderDeleter> nv_render_;
  std::unique_ptr<DXVA2Render, DXVA2RenderDeleter> dxva2_render_;
  // The hardware decoder's software frames on their way into Vulkan frames (vulkan-upload); made
  // on the first.
  std::unique_ptr<SoftwareFrameUpload> upload_;
  // The hardware decoder's packets since its last key frame (see KeepForSoftware), and after a
  // fall-back those the software decoder has yet to take; empty when the list grew beyond its
  // bound, until the next key frame.
  std::deque<PacketPtr> since_key_;
  size_t since_key_bytes_ = 0;
  bool since_key_whole_ = false;  // the list begins at a key frame
  uint32_t taken_over_flags_ = 0;
};
