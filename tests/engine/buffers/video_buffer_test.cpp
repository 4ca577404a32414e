// VideoBuffer: capacity steps, plane layout for odd sizes, copies, scaling and rotation.
#include "engine/buffers/video_buffer.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct Planes {
  uint8_t* p[3];
  uint32_t s[3];
  uint32_t w, h, reserved;
};

Planes PlanesOf(VideoBuffer& buffer) {
  Planes planes;
  buffer.GetPlanes(planes.p, planes.s, &planes.w, &planes.h, &planes.reserved);
  return planes;
}

// A YUV420P picture whose every sample tells its plane, column and row.
struct Picture {
  Picture(uint32_t width, uint32_t height) : w(width), h(height), cw((w + 1) / 2), ch((h + 1) / 2) {
    y.resize(size_t{w} * h);
    u.resize(size_t{cw} * ch);
    v.resize(size_t{cw} * ch);
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>(r * 7 + c);
    for (uint32_t r = 0; r < ch; ++r)
      for (uint32_t c = 0; c < cw; ++c) {
        u[r * cw + c] = static_cast<uint8_t>(r * 3 + c + 1);
        v[r * cw + c] = static_cast<uint8_t>(r * 5 + c + 2);
      }
  }
  uint32_t w, h, cw, ch;
  std::vector<uint8_t> y, u, v;
};

TEST(VideoBufferTest, NewBufferIsEmpty) {
  VideoBuffer buffer;
  EXPECT_EQ(buffer.GetType(), VIDEOBUFFER_TYPE_NONE);
  EXPECT_EQ(buffer.GetWidth(), 0u);
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_EQ(PlanesOf(buffer).reserved, 1u);
  EXPECT_EQ(PlanesOf(buffer).p[0], nullptr);
}

TEST(VideoBufferTest, CapacityGrowsAndShrinksInSteps) {
  VideoBuffer buffer;
  const struct {
    uint32_t size, capacity;
  } cases[] = {{0, 262144},        {262144, 524288},   {3110400, 3145728},
               {1382400, 1572864}, {1382401, 1572864}, {262143, 262144}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ASSERT_TRUE(buffer.EnsureCapacity(c.size));
    EXPECT_EQ(buffer.capacity(), c.capacity);
  }
}

TEST(VideoBufferTest, CopyKeepsStridesAndOddChromaRows) {
  // 5 x 3: chroma is 3 x 2, so the last chroma row must be copied too.
  Picture picture(5, 3);
  VideoBuffer buffer;
  ASSERT_TRUE(buffer.CopyPlanes(picture.y.data(), picture.u.data(), picture.v.data(), 5, 3, 3, 5, 3,
                                1, 1234, VIDEOBUFFER_FLAG_SEEK));
  Planes planes = PlanesOf(buffer);
  EXPECT_EQ(buffer.GetType(), VIDEOBUFFER_TYPE_YUV420P);
  EXPECT_EQ(buffer.GetPts(), 1234);
  EXPECT_EQ(buffer.GetFlags(), VIDEOBUFFER_FLAG_SEEK);
  EXPECT_EQ(planes.s[0], 5u);
  EXPECT_EQ(planes.s[1], 3u);
  EXPECT_EQ(planes.p[1], planes.p[0] + 15);
  EXPECT_EQ(planes.p[2], planes.p[1] + 6);
  EXPECT_EQ(std::vector<uint8_t>(planes.p[2], planes.p[2] + 6), picture.v);
  EXPECT_EQ(buffer.GetSharedHandle(), 0u);
}

TEST(VideoBufferTest, NegativeStrideIsRefused) {
  Picture picture(4, 4);
  VideoBuffer buffer;
  EXPECT_FALSE(buffer.CopyPlanes(picture.y.data(), picture.u.data(), picture.v.data(), -4, 2, 2, 4,
                                 4, 1, 0, 0));
  EXPECT_EQ(buffer.GetType(), VIDEOBUFFER_TYPE_NONE);
}

TEST(VideoBufferTest, RotationSizesAndStrides) {
  const struct {
    int32_t rotation;
    uint32_t w, h, stride_y, stride_c;
  } cases[] = {{90, 360, 640, 360, 180},
               {270, 360, 640, 360, 180},
               {180, 640, 360, 640, 320},
               {45, 640, 360, 640, 320},
               {0, 640, 360, 640, 320}};
  Picture picture(640, 360);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    VideoBuffer buffer;
    ASSERT_TRUE(buffer.RotatePlanes(picture.y.data(), picture.u.data(), picture.v.data(), 640, 320,
                                    320, 640, 360, 1, 7, 0, c.rotation));
    Planes planes = PlanesOf(buffer);
    EXPECT_EQ(planes.w, c.w);
    EXPECT_EQ(planes.h, c.h);
    EXPECT_EQ(planes.s[0], c.stride_y);
    EXPECT_EQ(planes.s[1], c.stride_c);
    EXPECT_EQ(planes.s[2], c.stride_c);
  }
}

TEST(VideoBufferTest, RotateBy90MovesSamplesClockwise) {
  // An odd size checks the chroma of the last column and row.
  Picture picture(5, 3);
  VideoBuffer buffer;
  ASSERT_TRUE(buffer.RotatePlanes(picture.y.data(), picture.u.data(), picture.v.data(), 5, 3, 3, 5,
                                  3, 1, 0, 0, 90));
  Planes planes = PlanesOf(buffer);
  ASSERT_EQ(planes.w, 3u);
  ASSERT_EQ(planes.h, 5u);
  // Clockwise: destination (row r, column c) is source (row h - 1 - c, column r).
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 3; ++c)
      EXPECT_EQ(planes.p[0][r * planes.s[0] + c], picture.y[(2 - c) * 5 + r]) << r << "," << c;
  // Chroma 3 x 2 becomes 2 x 3.
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 2; ++c)
      EXPECT_EQ(planes.p[2][r * planes.s[2] + c], picture.v[(1 - c) * 3 + r]) << r << "," << c;
}

TEST(VideoBufferTest, ScaleFromOddWidthUsesRoundedUpChroma) {
  const int w = 1279, h = 721;
  Picture picture(w, h);
  SwsContext* scaler = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_YUV420P,
                                      SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  ASSERT_NE(scaler, nullptr);
  const uint8_t* src[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
  const int32_t strides[3] = {w, (w + 1) / 2, (w + 1) / 2};
  VideoBuffer buffer;
  ASSERT_TRUE(buffer.ScaleFrom(scaler, src, strides, w, h, 1, 40, 0));
  sws_freeContext(scaler);
  Planes planes = PlanesOf(buffer);
  EXPECT_EQ(planes.s[0], 1279u);
  EXPECT_EQ(planes.s[1], 640u);
  EXPECT_EQ(planes.s[2], 640u);
  // The last chroma row holds the source's last chroma row, not a neighbour's.
  const uint32_t last = (h + 1) / 2 - 1;
  EXPECT_EQ(planes.p[2][last * 640 + 639], picture.v[last * 640 + 639]);
  EXPECT_EQ(planes.p[1][last * 640 + 5], picture.u[last * 640 + 5]);
}

TEST(VideoBufferTest, TextureHandleAndDescriptionOnlyWhileTexture) {
  VideoBuffer buffer;
  SharedTextureDesc desc = {};
  desc.tag = SHARED_TEXTURE_TAG;
  desc.generation = 7;
  ASSERT_TRUE(buffer.SetTexture(0x1234, desc, 1080, 1920, 5, 0));
  // The buffer keeps its own copy: the converter's next frame changes its description.
  desc.generation = 8;
  EXPECT_EQ(buffer.GetType(), VIDEOBUFFER_TYPE_TEXTURE);
  EXPECT_EQ(buffer.GetSharedHandle(), 0x1234u);
  ASSERT_NE(buffer.GetSharedTextureDesc(), nullptr);
  EXPECT_EQ(buffer.GetSharedTextureDesc()->generation, 7u);
  Picture picture(4, 4);
  ASSERT_TRUE(buffer.CopyPlanes(picture.y.data(), picture.u.data(), picture.v.data(), 4, 2, 2, 4, 4,
                                1, 0, 0));
  EXPECT_EQ(buffer.GetSharedHandle(), 0u);
  EXPECT_EQ(buffer.GetSharedTextureDesc(), nullptr);
  // No texture (a converter that could not make one): nothing to show.
  EXPECT_FALSE(buffer.SetTexture(0, desc, 16, 16, 6, 0));
  EXPECT_EQ(buffer.GetType(), VIDEOBUFFER_TYPE_NONE);
  EXPECT_EQ(buffer.GetSharedTextureDesc(), nullptr);
}

// A decoded frame is shown by reference, not copied: the buffer holds FFmpeg's reference until
// it is filled again or recycled (the pools recycle a buffer that comes back free), so the
// decoder gets its memory back.
TEST(VideoBufferTest, ReferencedFrameIsHeldUntilRecycled) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 33;
  frame->height = 17;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  frame->data[0][0] = 42;
  VideoBuffer buffer;
  ASSERT_TRUE(buffer.ReferenceFrame(frame.get(), 1, 120, VIDEOBUFFER_FLAG_SEEK));
  EXPECT_EQ(buffer.GetType(), VIDEOBUFFER_TYPE_YUV420P);
  EXPECT_EQ(buffer.GetPts(), 120);
  EXPECT_EQ(buffer.GetFlags(), VIDEOBUFFER_FLAG_SEEK);
  const Planes planes = PlanesOf(buffer);
  EXPECT_EQ(planes.w, 33u);
  EXPECT_EQ(planes.h, 17u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(planes.p[i], frame->data[i]);
    EXPECT_EQ(planes.s[i], static_cast<uint32_t>(frame->linesize[i]));
  }
  EXPECT_EQ(av_buffer_get_ref_count(frame->buf[0]), 2);
  buffer.Recycle();
  EXPECT_EQ(av_buffer_get_ref_count(frame->buf[0]), 1);

  ASSERT_TRUE(buffer.ReferenceFrame(frame.get(), 1, 160, 0));
  Picture picture(4, 4);
  ASSERT_TRUE(buffer.CopyPlanes(picture.y.data(), picture.u.data(), picture.v.data(), 4, 2, 2, 4, 4,
                                1, 200, 0));
  EXPECT_EQ(av_buffer_get_ref_count(frame->buf[0]), 1);  // a fill of its own lets go too
  EXPECT_EQ(PlanesOf(buffer).p[0][5], picture.y[5]);
}

TEST(VideoBufferTest, OnlyYuv420pWithPositiveStridesIsReferenced) {
  FramePtr frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_YUV444P;
  frame->width = 8;
  frame->height = 8;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  VideoBuffer buffer;
  EXPECT_FALSE(buffer.ReferenceFrame(frame.get(), 1, 0, 0));
  EXPECT_EQ(buffer.GetType(), VIDEOBUFFER_TYPE_NONE);
  frame->format = AV_PIX_FMT_YUV420P;
  frame->linesize[0] = -frame->linesize[0];  // bottom-up: hosts read strides as unsigned
  EXPECT_FALSE(buffer.ReferenceFrame(frame.get(), 1, 0, 0));
  frame->linesize[0] = -frame->linesize[0];
}

}  // namespace
