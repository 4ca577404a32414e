// One decoded video frame: YUV420P planes in memory of its own or of a decoded frame it refers
// to, or a shared texture handle.
#pragma once

#include <cstdint>

#include "gpu/ffmpeg_ptr.h"
#include "orvel/decoder_buffers.h"

class VideoBuffer final : public IDecoderVideoBuffer {
 public:
  VideoBuffer();
  ~VideoBuffer();
  VideoBuffer(const VideoBuffer&) = delete;
  VideoBuffer& operator=(const VideoBuffer&) = delete;

  // IDecoderVideoBuffer
  uint32_t GetSerial() override { return serial_; }
  uint32_t GetType() override { return type_; }
  uint32_t GetFlags() override { return flags_; }
  uint32_t GetWidth() override { return width_; }
  uint32_t GetHeight() override { return height_; }
  void GetPlanes(uint8_t* planes[3], uint32_t strides[3], uint32_t* width, uint32_t* height,
                 uint32_t* reserved) override;
  void* GetSelf() override { return this; }
  uint64_t GetSharedHandle() override;
  int64_t GetPts() override { return pts_; }
  const SharedTextureDesc* GetSharedTextureDesc() override;

  // Fills. Each returns false (and leaves the type NONE) when the frame could not be stored, so
  // that the caller gives the buffer back instead of showing it.
  // A shared texture: its handle (0 is none, and is refused) and a copy of its description, so
  // the buffer keeps naming its own texture while the converter writes the next ones.
  bool SetTexture(uint64_t handle, const SharedTextureDesc& desc, uint32_t width, uint32_t height,
                  int64_t pts, uint32_t flags);
  // Converts a frame of any pixel format into YUV420P of the same size through `scaler`, which
  // the caller made for YUV420P output at that size.
  bool ScaleFrom(SwsContext* scaler, const uint8_t* const planes[], const int32_t strides[],
                 int32_t width, int32_t height, uint32_t reserved, int64_t pts, uint32_t flags);
  // Refers to a decoded YUV420P frame's planes instead of copying them (a reference of FFmpeg's,
  // held until the buffer is filled again or recycled). False for a frame of another format or
  // with a negative stride.
  bool ReferenceFrame(const AVFrame* frame, uint32_t reserved, int64_t pts, uint32_t flags);
  // Copies a YUV420P frame keeping its strides (row padding included).
  bool CopyPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t stride_y,
                  uint32_t stride_u, uint32_t stride_v, uint32_t width, int32_t height,
                  uint32_t reserved, int64_t pts, uint32_t flags);
  // Rotates a YUV420P frame clockwise by 90, 180 or 270 (anything else copies it).
  bool RotatePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t stride_y,
                    uint32_t stride_u, uint32_t stride_v, uint32_t width, int32_t height,
                    uint32_t reserved, int64_t pts, uint32_t flags, int32_t rotation);
  bool RotateFrom(VideoBuffer* source, int32_t rotation);

  // Lets go of a decoded frame referred to, so that the decoder may reuse its memory; the pools
  // call it when the buffer goes back to their free list.
  void Recycle() { frame_.reset(); }

  // Plane memory in steps of 256 KiB, strictly above `size`; false when it cannot be had.
  bool EnsureCapacity(uint32_t size);
  uint32_t capacity() const { return capacity_; }

 private:
  void SetFrame(uint32_t width, uint32_t height, const uint32_t strides[3], uint32_t reserved,
                int64_t pts, uint32_t flags);

  uint64_t shared_handle_ = 0;
  SharedTextureDesc texture_desc_ = {};
  uint32_t type_ = VIDEOBUFFER_TYPE_NONE;
  uint32_t flags_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t strides_[3] = {0, 0, 0};
  uint32_t reserved_ = 1;
  uint32_t capacity_ = 0;
  uint8_t* data_ = nullptr;
  // The decoded frame whose planes the buffer shows, or null: the planes are data_'s.
  FramePtr frame_;
  int64_t pts_ = 0;
  uint32_t serial_;
};
