// VideoBuffer: plane memory in 256 KiB steps, copies, scaling and rotation into YUV420P.
#include "engine/buffers/video_buffer.h"

#include <libyuv/rotate.h>

#include <cstring>
#include <new>
#include <utility>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/buffers/buffer_serial.h"

namespace {

// Stores one video frame as planes in its own block, as a reference to a decoder's AVFrame, or as
// a texture handle. Each plane fill sets type_ to NONE first, checks its input, records the
// geometry through SetFrame, obtains memory or a reference, and sets YUV420P only once the pixels
// are in place, so a failed fill does not pass for a frame. GetPlanes reads that shared state
// back, and ScaleFrom and RotatePlanes also use it to find their destination, so SetFrame and
// EnsureCapacity must come before it.
constexpr uint64_t kCapacityStep = 262144;

// YUV420P chroma planes cover odd sizes: (n + 1) / 2 samples for n luma samples.
uint32_t HalfUp(uint32_t n) { return (n + 1) / 2; }

}  // namespace

VideoBuffer::VideoBuffer() : serial_(NextBufferSerial()) {}

VideoBuffer::~VideoBuffer() { delete[] data_; }

void VideoBuffer::GetPlanes(uint8_t* planes[3], uint32_t strides[3], uint32_t* width,
                            uint32_t* height, uint32_t* reserved) {
  // A referenced frame has its own plane addresses; otherwise they follow from the strides and
  // height, Y then U then V without gaps. With strides 1920, 960, 960 and height 1080, U starts at
  // 2073600 and V at 2592000.
  if (frame_) {
    for (int i = 0; i < 3; ++i) planes[i] = frame_->data[i];
  } else {
    const uint32_t chroma_rows = HalfUp(height_);
    planes[0] = data_;
    planes[1] = data_ ? planes[0] + static_cast<size_t>(strides_[0]) * height_ : nullptr;
    planes[2] = data_ ? planes[1] + static_cast<size_t>(strides_[1]) * chroma_rows : nullptr;
  }
  for (int i = 0; i < 3; ++i) strides[i] = strides_[i];
  *width = width_;
  *height = height_;
  *reserved = reserved_;
}

uint64_t VideoBuffer::GetSharedHandle() {
  // The handle field keeps its value through later plane fills, so type_ decides whether it
  // counts.
  return type_ == VIDEOBUFFER_TYPE_TEXTURE ? shared_handle_ : 0;
}

const SharedTextureDesc* VideoBuffer::GetSharedTextureDesc() {
  return type_ == VIDEOBUFFER_TYPE_TEXTURE ? &texture_desc_ : nullptr;
}

bool VideoBuffer::EnsureCapacity(uint32_t size) {
  // Whole steps plus one: 3110400 bytes, a 1920x1080 frame, gives 11 + 1 steps, 3145728 bytes, and
  // an exact multiple still gets one step more. The 64-bit arithmetic keeps the largest sizes from
  // wrapping to 0.
  const uint64_t wanted = (size / kCapacityStep + 1) * kCapacityStep;
  // Equality, not at least: a smaller frame that needs fewer steps also gets a new block, and the
  // old pixels are lost.
  if (data_ != nullptr && capacity_ == wanted) return true;
  delete[] data_;
  data_ = nullptr;
  capacity_ = 0;
  if (wanted > UINT32_MAX) return false;
  data_ = new (std::nothrow) uint8_t[wanted];
  if (data_ == nullptr) return false;
  capacity_ = static_cast<uint32_t>(wanted);
  return true;
}

void VideoBuffer::SetFrame(uint32_t width, uint32_t height, const uint32_t strides[3],
                           uint32_t reserved, int64_t pts, uint32_t flags) {
  // Drops an earlier reference so that GetPlanes goes back to data_; otherwise ScaleFrom and
  // RotatePlanes would write into the decoder's frame.
  frame_.reset();
  width_ = width;
  height_ = height;
  for (int i = 0; i < 3; ++i) strides_[i] = strides[i];
  reserved_ = reserved;
  pts_ = pts;
  flags_ = flags;
}

bool VideoBuffer::SetTexture(uint64_t handle, const SharedTextureDesc& desc, uint32_t width,
                             uint32_t height, int64_t pts, uint32_t flags) {
  frame_.reset();
  type_ = VIDEOBUFFER_TYPE_NONE;
  // A converter that made no texture gives handle 0: there is nothing for a host to show.
  if (handle == 0) return false;
  type_ = VIDEOBUFFER_TYPE_TEXTURE;
  shared_handle_ = handle;
  texture_desc_ = desc;
  width_ = width;
  height_ = height;
  reserved_ = 1;
  pts_ = pts;
  flags_ = flags;
  return true;
}

bool VideoBuffer::ScaleFrom(SwsContext* scaler, const uint8_t* const planes[],
                            const int32_t strides[], int32_t width, int32_t height,
                            uint32_t reserved, int64_t pts, uint32_t flags) {
  type_ = VIDEOBUFFER_TYPE_NONE;
  if (scaler == nullptr || width <= 0 || height <= 0) return false;
  const uint32_t w = width, h = height;
  const uint32_t out_strides[3] = {w, HalfUp(w), HalfUp(w)};
  SetFrame(w, h, out_strides, reserved, pts, flags);
  // Computed in 64 bits, since the product of two 32-bit sides can exceed 32 bits; odd sides round
  // up, so 5x3 needs 15 + 2 * 3 * 2 = 27 bytes.
  const uint64_t size = uint64_t{w} * h + 2 * uint64_t{HalfUp(w)} * HalfUp(h);
  if (size > UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(size))) return false;
  // swscale reads four plane entries, so the unused fourth is null with stride 0.
  uint8_t* dst[4] = {};
  uint32_t dst_strides[3];
  uint32_t unused;
  GetPlanes(dst, dst_strides, &unused, &unused, &unused);
  const int dst_lines[4] = {static_cast<int>(w), static_cast<int>(HalfUp(w)),
                            static_cast<int>(HalfUp(w)), 0};
  if (sws_scale(scaler, planes, strides, 0, height, dst, dst_lines) <= 0) return false;
  type_ = VIDEOBUFFER_TYPE_YUV420P;
  return true;
}

bool VideoBuffer::ReferenceFrame(const AVFrame* frame, uint32_t reserved, int64_t pts,
                                 uint32_t flags) {
  type_ = VIDEOBUFFER_TYPE_NONE;
  if (frame->format != AV_PIX_FMT_YUV420P || frame->width <= 0 || frame->height <= 0) return false;
  uint32_t strides[3];
  for (int i = 0; i < 3; ++i) {
    // A negative linesize means rows stored bottom-up, which the unsigned strides_ cannot express.
    if (frame->linesize[i] < 0 || frame->data[i] == nullptr) return false;
    strides[i] = static_cast<uint32_t>(frame->linesize[i]);
  }
  SetFrame(static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height), strides,
           reserved, pts, flags);
  // Held locally until av_frame_ref succeeds; on failure frame_ stays null, as SetFrame left it,
  // and type_ stays NONE.
  FramePtr reference(av_frame_alloc());
  if (!reference || av_frame_ref(reference.get(), frame) < 0) return false;
  frame_ = std::move(reference);
  type_ = VIDEOBUFFER_TYPE_YUV420P;
  return true;
}

bool VideoBuffer::CopyPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t stride_y,
                             uint32_t stride_u, uint32_t stride_v, uint32_t width, int32_t height,
                             uint32_t reserved, int64_t pts, uint32_t flags) {
  type_ = VIDEOBUFFER_TYPE_NONE;
  // Negative strides (bottom-up frames) cannot be copied as runs; callers scale those instead.
  if (stride_y < 0 || height <= 0 || stride_u > INT32_MAX || stride_v > INT32_MAX) return false;
  const uint32_t h = height, chroma_rows = HalfUp(h);
  const uint32_t strides[3] = {static_cast<uint32_t>(stride_y), stride_u, stride_v};
  SetFrame(width, h, strides, reserved, pts, flags);
  // Strides, not width, size the copy, because the padding at row ends travels along and strides_
  // describes the result.
  const uint64_t size_y = uint64_t{strides[0]} * h;
  const uint64_t size_u = uint64_t{stride_u} * chroma_rows;
  const uint64_t size_v = uint64_t{stride_v} * chroma_rows;
  const uint64_t size = size_y + size_u + size_v;
  if (size > UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(size))) return false;
  std::memcpy(data_, y, size_y);
  std::memcpy(data_ + size_y, u, size_u);
  std::memcpy(data_ + size_y + size_u, v, size_v);
  type_ = VIDEOBUFFER_TYPE_YUV420P;
  return true;
}

bool VideoBuffer::RotatePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                               int32_t stride_y, uint32_t stride_u, uint32_t stride_v,
                               uint32_t width, int32_t height, uint32_t reserved, int64_t pts,
                               uint32_t flags, int32_t rotation) {
  type_ = VIDEOBUFFER_TYPE_NONE;
  if (rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;
  if (width == 0 || height <= 0 || width > INT32_MAX) return false;
  const bool swap = rotation == 90 || rotation == 270;
  // A quarter turn swaps the sides: 1920x1080 by 90 becomes 1080x1920 with strides 1080, 540, 540.
  // Rows come out packed, whatever padding the source had.
  const uint32_t new_width = swap ? height : width;
  const uint32_t new_height = swap ? width : height;
  const uint32_t strides[3] = {new_width, HalfUp(new_width), HalfUp(new_width)};
  SetFrame(new_width, new_height, strides, reserved, pts, flags);
  const uint64_t size =
      uint64_t{new_width} * new_height + 2 * uint64_t{strides[1]} * HalfUp(new_height);
  if (size > UINT32_MAX || !EnsureCapacity(static_cast<uint32_t>(size))) return false;
  uint8_t* dst[3];
  uint32_t dst_strides[3];
  uint32_t unused;
  GetPlanes(dst, dst_strides, &unused, &unused, &unused);
  // libyuv takes the size before rotation and derives the output's from the mode, so width and
  // height go in unswapped.
  const int result =
      libyuv::I420Rotate(y, stride_y, u, static_cast<int>(stride_u), v, static_cast<int>(stride_v),
                         dst[0], static_cast<int>(strides[0]), dst[1], static_cast<int>(strides[1]),
                         dst[2], static_cast<int>(strides[2]), static_cast<int>(width), height,
                         static_cast<libyuv::RotationMode>(rotation));
  if (result != 0) return false;
  type_ = VIDEOBUFFER_TYPE_YUV420P;
  return true;
}

bool VideoBuffer::RotateFrom(VideoBuffer* source, int32_t rotation) {
  uint8_t* planes[3];
  uint32_t strides[3], width, height, reserved;
  source->GetPlanes(planes, strides, &width, &height, &reserved);
  // The type check keeps out textures and failed fills; the bounds keep the casts to int32_t below
  // from turning negative.
  if (source->type_ != VIDEOBUFFER_TYPE_YUV420P || strides[0] > INT32_MAX || height > INT32_MAX) {
    type_ = VIDEOBUFFER_TYPE_NONE;
    return false;
  }
  return RotatePlanes(planes[0], planes[1], planes[2], static_cast<int32_t>(strides[0]), strides[1],
                      strides[2], width, static_cast<int32_t>(height), reserved, source->pts_,
                      source->flags_, rotation);
}
