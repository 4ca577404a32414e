// Software frames of several formats into Vulkan frames: the picture comes back as it went in,
// in NV12 or P010, on a surface rounded up to 16 and remade only for a new format or size;
// frames that cannot be read are refused.
#include "gpu/software_frame_upload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gpu_test_support.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace {

// A planar YUV frame: luma a gradient of x + 2y (in the format's range), chroma flat at u, v.
FramePtr Source(AVPixelFormat format, int width, int height, int u, int v) {
  FramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->colorspace = AVCOL_SPC_BT709;
  frame->color_range = AVCOL_RANGE_MPEG;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  const bool wide = desc->comp[0].depth > 8;
  auto put = [&](int plane, int x, int y, int value) {
    uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
    if (wide) {
      reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value);
    } else {
      row[x] = static_cast<uint8_t>(value);
    }
  };
  const int top = wide ? 940 : 235;
  const int bottom = wide ? 64 : 16;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) put(0, x, y, bottom + (x + 2 * y) % (top - bottom));
  }
  const int chroma_width = AV_CEIL_RSHIFT(width, desc->log2_chroma_w);
  const int chroma_height = AV_CEIL_RSHIFT(height, desc->log2_chroma_h);
  for (int y = 0; y < chroma_height; ++y) {
    for (int x = 0; x < chroma_width; ++x) {
      put(1, x, y, u);
      put(2, x, y, v);
    }
  }
  return frame;
}

// The picture of Vulkan frame `frame`, downloaded in `format` at the picture's size.
FramePtr Download(const AVFrame* frame, AVPixelFormat format) {
  FramePtr out(av_frame_alloc());
  out->format = format;
  out->width = frame->width;
  out->height = frame->height;
  if (av_frame_get_buffer(out.get(), 0) < 0) return nullptr;
  if (av_hwframe_transfer_data(out.get(), frame, 0) < 0) return nullptr;
  return out;
}

// Sample (x, y) of `plane` (1: the interleaved chroma, pair element `element`) of an NV12 or P010
// frame, as a number of the source's bit depth.
int Sample(const AVFrame* frame, int plane, int x, int y, int element = 0) {
  const uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
  const int index = plane == 0 ? x : 2 * x + element;
  if (frame->format == AV_PIX_FMT_P010) return reinterpret_cast<const uint16_t*>(row)[index] >> 6;
  return row[index];
}

TEST(SoftwareFrameUploadTest, PicturesComeBackAsTheyWentIn) {
  const struct {
    const char* name;
    AVPixelFormat source;
    int width;
    int height;
    AVPixelFormat uploaded;
    AVColorRange range;  // of the Vulkan frame
    int u;
    int v;
  } cases[] = {
      {"8 bits", AV_PIX_FMT_YUV420P, 64, 36, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 60, 200},
      {"10 bits", AV_PIX_FMT_YUV420P10LE, 64, 36, AV_PIX_FMT_P010, AVCOL_RANGE_MPEG, 300, 700},
      {"odd size", AV_PIX_FMT_YUV420P, 33, 17, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 90, 160},
      // The scaler makes a full-range J format limited, whatever the frame says.
      {"full range", AV_PIX_FMT_YUVJ420P, 32, 16, AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 128, 128},
  };
  auto device = gpu_test::VulkanDevice();
  ASSERT_TRUE(device);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoftwareFrameUpload upload(device.get());
    FramePtr source = Source(c.source, c.width, c.height, c.u, c.v);
    ASSERT_TRUE(source);
    if (c.source == AV_PIX_FMT_YUVJ420P) source->color_range = AVCOL_RANGE_JPEG;
    AVFrame* frame = upload.Upload(source.get());
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->format, AV_PIX_FMT_VULKAN);
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
    EXPECT_EQ(frame->colorspace, AVCOL_SPC_BT709);
    EXPECT_EQ(frame->color_range, c.range);
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
    EXPECT_EQ(frames->sw_format, c.uploaded);
    EXPECT_EQ(frames->width, FFALIGN(c.width, 16));
    EXPECT_EQ(frames->height, FFALIGN(c.height, 16));
    if (c.source == AV_PIX_FMT_YUVJ420P) continue;  // its values are rescaled

    FramePtr back = Download(frame, c.uploaded);
    ASSERT_TRUE(back);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* row = source->data[0] + static_cast<ptrdiff_t>(y) * source->linesize[0];
        const int expected =
            c.uploaded == AV_PIX_FMT_P010 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
        wrong += Sample(back.get(), 0, x, y) != expected;
      }
    }
    for (int y = 0; y < (c.height + 1) / 2; ++y) {
      for (int x = 0; x < (c.width + 1) / 2; ++x) {
        wrong += Sample(back.get(), 1, x, y, 0) != c.u;
        wrong += Sample(back.get(), 1, x, y, 1) != c.v;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(SoftwareFrameUploadTest, SurfacesAreRemadeForANewFormatOrSizeOnly) {
  auto device = gpu_test::VulkanDevice();
  ASSERT_TRUE(device);
  SoftwareFrameUpload upload(device.get());
  auto frames_of = [&](AVPixelFormat format, int width, int height) -> const void* {
    FramePtr source = Source(format, width, height, 128, 128);
    AVFrame* frame = source ? upload.Upload(source.get()) : nullptr;
    return frame != nullptr ? frame->hw_frames_ctx->data : nullptr;
  };
  const void* first = frames_of(AV_PIX_FMT_YUV420P, 64, 36);
  ASSERT_NE(first, nullptr);
  // Another format of the same depth needs no new surfaces.
  EXPECT_EQ(frames_of(AV_PIX_FMT_YUV444P, 64, 36), first);
  const void* smaller = frames_of(AV_PIX_FMT_YUV420P, 32, 16);
  ASSERT_NE(smaller, nullptr);
  EXPECT_NE(smaller, first);
  const void* deeper = frames_of(AV_PIX_FMT_YUV420P10LE, 32, 16);
  ASSERT_NE(deeper, nullptr);
  EXPECT_NE(deeper, smaller);
}

TEST(SoftwareFrameUploadTest, RefusesWhatItCannotRead) {
  auto device = gpu_test::VulkanDevice();
  ASSERT_TRUE(device);
  SoftwareFrameUpload upload(device.get());
  EXPECT_EQ(upload.Upload(nullptr), nullptr);
  FramePtr empty(av_frame_alloc());
  empty->format = AV_PIX_FMT_YUV420P;
  EXPECT_EQ(upload.Upload(empty.get()), nullptr);
  // A hardware surface holds no pixels the scaler could read.
  FramePtr surface(av_frame_alloc());
  surface->format = AV_PIX_FMT_VAAPI;
  surface->width = 64;
  surface->height = 36;
  EXPECT_EQ(upload.Upload(surface.get()), nullptr);
  // Without a device nothing is uploaded, and a good frame afterwards still is.
  FramePtr source = Source(AV_PIX_FMT_YUV420P, 64, 36, 128, 128);
  ASSERT_TRUE(source);
  SoftwareFrameUpload without_device(nullptr);
  EXPECT_EQ(without_device.Upload(source.get()), nullptr);
  EXPECT_NE(upload.Upload(source.get()), nullptr);
}

}  // namespace
