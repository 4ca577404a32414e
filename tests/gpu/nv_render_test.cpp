// The NVRender: output sizes and rotations, a ring of textures, size changes, bad frames, and
// what a draw without its inputs still writes.
#include "gpu/nv_render.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "gpu_test_support.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace {

using gpu_test::MakePicture;
using gpu_test::Picture;

class NVRenderTest : public gpu_test::ConverterTest {
 protected:
  // A frame of `width` x `height` holding a picture of uniform luma `luma`.
  FramePtr Frame(int width, int height, int luma = 128) {
    frames_ = gpu_test::VulkanFrames(device_.get(), AV_PIX_FMT_NV12, width, height);
    if (!frames_) return nullptr;
    Picture picture = MakePicture(AV_PIX_FMT_NV12, width, height, 1, 128, 128);
    std::fill(picture.y.begin(), picture.y.end(), static_cast<uint16_t>(luma));
    return gpu_test::Upload(frames_.get(), picture);
  }

  static gpu::SharedTextureInfo Info(int fd) {
    gpu::SharedTextureInfo info;
    EXPECT_TRUE(gpu::FindSharedTexture(fd, &info)) << fd;
    return info;
  }

  BufferRefPtr frames_;
};

TEST_F(NVRenderTest, OutputSizeFollowsTheRotation) {
  auto frame = Frame(1920, 1080);
  ASSERT_TRUE(frame);
  const struct {
    int rotation;
    uint32_t width, height;
  } cases[] = {{90, 1080, 1920},  {0, 1920, 1080},  {270, 1080, 1920},
               {180, 1920, 1080}, {45, 1920, 1080}, {-90, 1920, 1080}};
  int last_fd = 0;
  uint32_t last_width = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    const int fd = NVRenderFrame(render_, frame.get(), c.rotation);
    ASSERT_GE(fd, 3);
    const gpu::SharedTextureInfo info = Info(fd);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    const SharedTextureDesc* desc = NVRenderGetSharedTextureDesc(render_);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->tag, SHARED_TEXTURE_TAG);
    EXPECT_EQ(desc->format, 37u);
    EXPECT_EQ(desc->release_layout, 1u);
    EXPECT_EQ(desc->generation, info.desc.generation);
    // A new size is a new texture, never under the number of the one before.
    if (last_width != 0 && last_width != c.width) {
      EXPECT_NE(fd, last_fd);
    }
    last_fd = fd;
    last_width = c.width;
  }
}

// Each frame goes into a texture of its own, so a host still reading an earlier frame's texture
// sees that frame, until the ring comes round again.
TEST_F(NVRenderTest, TexturesTakeTurnsAndKeepTheirFrames) {
  std::vector<int> fds;
  std::vector<FramePtr> frames;
  for (unsigned i = 0; i <= kSharedTextureRing; ++i) {
    frames.push_back(Frame(64, 32, static_cast<int>(20 + 25 * (i % kSharedTextureRing))));
    ASSERT_TRUE(frames.back());
    fds.push_back(NVRenderFrame(render_, frames.back().get(), 0));
    ASSERT_GE(fds.back(), 3);
    EXPECT_EQ(NVRenderGetSharedTextureDesc(render_)->frame_serial, i + 1);
  }
  EXPECT_EQ(std::set<int>(fds.begin(), fds.end() - 1).size(), kSharedTextureRing);
  EXPECT_EQ(fds.back(), fds.front());
  uint8_t previous = 0;
  for (unsigned i = 1; i < kSharedTextureRing; ++i) {
    const auto rgba = gpu_test::ReadShared(fds[i]);
    ASSERT_FALSE(rgba.empty());
    EXPECT_GT(rgba[0], previous) << "texture " << i << " was overwritten";
    previous = rgba[0];
  }
}

// Textures of an old size stay exported while frames that name them may be in flight, then go
// with their fds: many size changes leak nothing.
TEST_F(NVRenderTest, SizeChangesKeepOldTexturesForARingThenCloseThem) {
  auto wide = Frame(64, 32);
  auto frames_wide = std::move(frames_);
  auto tall = Frame(32, 64);
  ASSERT_TRUE(wide && tall);
  const int before = gpu_test::OpenFdCount();
  auto convert_ring = [&](AVFrame* frame) {
    std::vector<std::pair<int, uint64_t>> ring;
    for (unsigned i = 0; i < kSharedTextureRing; ++i) {
      const int fd = NVRenderFrame(render_, frame, 0);
      ring.emplace_back(fd, Info(fd).desc.generation);
    }
    return ring;
  };
  auto listed = [](const std::pair<int, uint64_t>& texture) {
    gpu::SharedTextureInfo info;
    return gpu::FindSharedTexture(texture.first, &info) && info.desc.generation == texture.second;
  };
  const auto old_ring = convert_ring(wide.get());
  const int first_tall = NVRenderFrame(render_, tall.get(), 0);
  for (const auto& texture : old_ring) {
    EXPECT_NE(texture.first, first_tall);
    EXPECT_TRUE(listed(texture));
  }
  EXPECT_GT(Info(first_tall).desc.generation, old_ring.back().second);
  for (unsigned i = 1; i < kSharedTextureRing; ++i) NVRenderFrame(render_, tall.get(), 0);
  for (const auto& texture : old_ring) EXPECT_FALSE(listed(texture));

  for (int change = 0; change < 6; ++change) {
    convert_ring(change % 2 == 0 ? wide.get() : tall.get());
    EXPECT_LE(gpu_test::OpenFdCount(), before + 2 * static_cast<int>(kSharedTextureRing));
  }
  DestroyNVRender(render_);
  render_ = nullptr;
  EXPECT_EQ(gpu_test::OpenFdCount(), before);
}

TEST_F(NVRenderTest, FramesItCannotReadGiveZero) {
  // A target made but never drawn into holds no picture: none is handed out.
  EXPECT_EQ(render_->EnsureTarget(64, 32), VK_SUCCESS);
  EXPECT_EQ(render_->GetSharedHandle(), 0);
  EXPECT_EQ(NVRenderGetSharedTextureDesc(render_), nullptr);
  auto frame = Frame(64, 32);
  ASSERT_TRUE(frame);
  EXPECT_EQ(NVRenderFrame(nullptr, frame.get(), 0), 0);
  EXPECT_EQ(NVRenderFrame(render_, nullptr, 0), 0);
  EXPECT_EQ(NVRenderGetSharedTextureDesc(nullptr), nullptr);
  DestroyNVRender(nullptr);
  EXPECT_EQ(CreateNVRender(nullptr), nullptr);

  FramePtr software(av_frame_alloc());
  software->format = AV_PIX_FMT_NV12;
  software->width = 64;
  software->height = 32;
  ASSERT_EQ(av_frame_get_buffer(software.get(), 0), 0);
  EXPECT_EQ(NVRenderFrame(render_, software.get(), 0), 0);

  // A frame of another device: its images mean nothing on this one.
  auto other_device = gpu_test::VulkanDevice();
  auto other_frames = gpu_test::VulkanFrames(other_device.get(), AV_PIX_FMT_NV12, 64, 32);
  auto other = gpu_test::Upload(other_frames.get(), MakePicture(AV_PIX_FMT_NV12, 64, 32, 1, 1, 1));
  ASSERT_TRUE(other);
  EXPECT_EQ(NVRenderFrame(render_, other.get(), 0), 0);

  // A VAAPI frame: lavapipe cannot import dma-bufs, so it is refused without a crash.
  FramePtr vaapi(av_frame_alloc());
  ASSERT_EQ(av_frame_ref(vaapi.get(), frame.get()), 0);
  vaapi->format = AV_PIX_FMT_VAAPI;
  EXPECT_EQ(NVRenderFrame(render_, vaapi.get(), 0), 0);

  // Sizes the device cannot make a target of, and no size at all.
  for (const auto& [width, height] :
       {std::pair{16385, 32}, std::pair{64, 16385}, std::pair{0, 32}, std::pair{64, -1}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    FramePtr crafted(av_frame_alloc());
    ASSERT_EQ(av_frame_ref(crafted.get(), frame.get()), 0);
    crafted->width = width;
    crafted->height = height;
    EXPECT_EQ(NVRenderFrame(render_, crafted.get(), 0), 0);
  }
  // And the converter still works afterwards.
  EXPECT_GE(NVRenderFrame(render_, frame.get(), 0), 3);
}

// Odd sides round the chroma plane up, so the last column and row keep their own colour.
TEST_F(NVRenderTest, OddSizesKeepTheLastColumnAndRow) {
  for (const auto& [width, height] : {std::pair{321, 181}, std::pair{17, 9}, std::pair{1, 1}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    auto frames = gpu_test::VulkanFrames(device_.get(), AV_PIX_FMT_NV12, width, height);
    const Picture picture = MakePicture(AV_PIX_FMT_NV12, width, height, 9, -1, -1);
    auto frame = gpu_test::Upload(frames.get(), picture);
    ASSERT_TRUE(frame);
    const int fd = NVRenderFrame(render_, frame.get(), 0);
    ASSERT_GE(fd, 3);
    int out_width = 0;
    int out_height = 0;
    std::string first;
    EXPECT_EQ(gpu_test::CountMismatches(gpu_test::ReadShared(fd),
                                        gpu_test::Reference(picture, 0, &out_width, &out_height), 3,
                                        &first),
              0)
        << first;
  }
}

// Two frames of one surface size in turn: the source's copy is kept and follows each frame.
TEST_F(NVRenderTest, AlternateFramesReuseTheCopyAndShowTheirOwnPicture) {
  auto dark = Frame(64, 32, 40);
  auto bright = Frame(64, 32, 200);
  ASSERT_TRUE(dark && bright);
  VkImageView view = VK_NULL_HANDLE;
  for (int i = 0; i < 4; ++i) {
    const int fd = NVRenderFrame(render_, i % 2 == 0 ? dark.get() : bright.get(), 0);
    ASSERT_GE(fd, 3);
    if (i == 0) view = render_->GetSource(0)->view(0);
    EXPECT_EQ(render_->GetSource(0)->view(0), view);
    const auto rgba = gpu_test::ReadShared(fd);
    ASSERT_FALSE(rgba.empty());
    EXPECT_EQ(rgba[0] > 128, i % 2 == 1);
  }
}

// A source without views cannot be drawn: the draw is skipped, the black clear still copied.
TEST_F(NVRenderTest, DrawWithoutViewsCopiesTheClear) {
  auto frame = Frame(64, 32, 200);
  ASSERT_TRUE(frame);
  ASSERT_GE(NVRenderFrame(render_, frame.get(), 0), 3);
  FramePlanes planes;
  ASSERT_TRUE(render_->ReadFramePlanes(frame.get(), &planes));
  EXPECT_EQ(render_->EnsureTarget(64, 32), VK_SUCCESS);
  render_->ClearTarget();
  // A copy of no size cannot be made, so the source is left without views.
  render_->SetSourceTextureRegion(0, planes, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(render_->GetSource(0)->view(0), VK_NULL_HANDLE);
  render_->DrawSource(0, 0);
  const auto rgba = gpu_test::ReadShared(render_->GetSharedHandle());
  ASSERT_EQ(rgba.size(), 64u * 32 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    ASSERT_EQ(rgba[i], 0);
    ASSERT_EQ(rgba[i + 1], 0);
    ASSERT_EQ(rgba[i + 2], 0);
    ASSERT_EQ(rgba[i + 3], 255);
  }
}

}  // namespace
