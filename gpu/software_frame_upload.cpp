// Software frames into Vulkan frames: the scaler into NV12 or P010, then the upload.
#include "gpu/software_frame_upload.h"

#include <utility>

#include "core/trace_log.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/macros.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// Brings a decoded CPU frame onto the GPU: swscale converts it into a reusable scratch frame, a
// surface comes from the frames context, and the uploader fills that surface from the scratch
// frame. Upload drives these steps and calls Prepare first, which rebuilds the context and scratch
// frame when the picture size or target format changes. The constructor reports no failure, so
// Prepare tests for a missing device or surface instead.
SoftwareFrameUpload::SoftwareFrameUpload(AVBufferRef* device_context)
    : device_(device_context != nullptr ? av_buffer_ref(device_context) : nullptr),
      uploader_(device_context),
      surface_(av_frame_alloc()) {}

SoftwareFrameUpload::~SoftwareFrameUpload() = default;

bool SoftwareFrameUpload::Prepare(const AVFrame* frame, AVPixelFormat sw_format) {
  if (!device_ || !surface_) return false;
  // Compares the picture's own size, not the rounded one: for 1920x1080 the context is 1920x1088,
  // and a test against that would rebuild on every frame.
  if (frames_ && sw_format_ == sw_format && width_ == frame->width && height_ == frame->height) {
    return true;
  }
  // Dropped before the rebuild, so a failure below leaves frames_ null and the next call tries
  // again, even though the old size is still recorded.
  frames_.reset();
  scratch_.reset();
  BufferRefPtr frames(av_hwframe_ctx_alloc(device_.get()));
  if (!frames) return false;
  auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
  context->format = AV_PIX_FMT_VULKAN;
  context->sw_format = sw_format;
  context->width = FFALIGN(frame->width, 16);
  context->height = FFALIGN(frame->height, 16);
  int ret = av_hwframe_ctx_init(frames.get());
  if (ret < 0) {
    TraceWrite(TRACE_LEVEL_ERROR, false, "video decode: vulkan frames %dx%d not made: %s",
               context->width, context->height, AvErrorText(ret).c_str());
    return false;
  }
  FramePtr scratch(av_frame_alloc());
  if (!scratch) return false;
  scratch->format = sw_format;
  scratch->width = frame->width;
  scratch->height = frame->height;
  ret = av_frame_get_buffer(scratch.get(), 0);
  if (ret < 0) {
    TraceWrite(TRACE_LEVEL_ERROR, false, "video decode: scratch frame %dx%d not made: %s",
               frame->width, frame->height, AvErrorText(ret).c_str());
    return false;
  }
  // Stored only when both exist: a non-null frames_ implies a scratch frame of the recorded size
  // and format.
  frames_ = std::move(frames);
  scratch_ = std::move(scratch);
  sw_format_ = sw_format;
  width_ = frame->width;
  height_ = frame->height;
  return true;
}

AVFrame* SoftwareFrameUpload::Upload(const AVFrame* frame) {
  if (frame == nullptr) return nullptr;
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  if (format == nullptr || frame->width <= 0 || frame->height <= 0) return nullptr;
  // A 10-bit source goes to P010, and so does a 12-bit one, which loses its two lowest bits there.
  const AVPixelFormat sw_format = format->comp[0].depth > 8 ? AV_PIX_FMT_P010 : AV_PIX_FMT_NV12;
  if (!Prepare(frame, sw_format)) return nullptr;
  // sws_getCachedContext either returns the context it is given or frees it and makes another, so
  // ownership must be released first, or the old one would be freed twice.
  scaler_.reset(sws_getCachedContext(
      scaler_.release(), frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
      frame->width, frame->height, sw_format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler_) return nullptr;
  // The upload of the previous frame has finished (the uploader waits for it), so the scratch
  // frame may be written again.
  if (sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, scratch_->data,
                scratch_->linesize) <= 0) {
    return nullptr;
  }
  AVFrame* surface = surface_.get();
  // Gives up the previous call's surface, which is why an earlier result stops being valid here.
  av_frame_unref(surface);
  int ret = av_hwframe_get_buffer(frames_.get(), surface, 0);
  if (ret == 0) ret = uploader_.Upload(surface, scratch_.get());
  if (ret < 0) {
    TraceWrite(TRACE_LEVEL_ERROR, false, "video decode: upload of a %dx%d frame failed: %s",
               frame->width, frame->height, AvErrorText(ret).c_str());
    return nullptr;
  }
  // The picture, not the surface; its colours as the scaler left them (it makes a full-range
  // source of the J formats limited, and copies every other as it is).
  surface->width = frame->width;
  surface->height = frame->height;
  surface->colorspace = frame->colorspace;
  const bool jpeg_format = frame->format == AV_PIX_FMT_YUVJ420P ||
                           frame->format == AV_PIX_FMT_YUVJ422P ||
                           frame->format == AV_PIX_FMT_YUVJ444P;
  surface->color_range = jpeg_format ? AVCOL_RANGE_MPEG : frame->color_range;
  return surface;
}
