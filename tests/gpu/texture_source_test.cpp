// Texture sources opened from shared fds: imported once per texture, reopened for a new one (also
// under a reused fd number), refused for handles that name none, drawn by format and blended.
#include "gpu/texture_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "gpu/nv_render.h"
#include "gpu_test_support.h"

namespace {

class TextureSourceTest : public gpu_test::ConverterTest {
 protected:
  std::unique_ptr<gpu::SharedTexture> Texture(VkFormat format, float r, float g, float b, float a) {
    auto texture = std::make_unique<gpu::SharedTexture>();
    EXPECT_EQ(texture->Create(render_->device(), format, 16, 8), VK_SUCCESS);
    EXPECT_TRUE(gpu_test::FillShared(render_->device(), texture.get(), r, g, b, a));
    return texture;
  }

  // Opens `handle` as source 0, draws it and returns the first output pixel (R, G, B, A).
  std::vector<uint8_t> Draw(int handle, int* result) {
    render_->EnsureTarget(16, 8);
    render_->ClearTarget();
    *result = render_->SetSourceSharedHandle(0, handle, false);
    if (*result == 0) render_->DrawSource(0, 0);
    auto rgba = gpu_test::ReadShared(render_->GetSharedHandle());
    rgba.resize(4);
    return rgba;
  }
};

TEST_F(TextureSourceTest, OpensATextureOnceAndANewOneAgain) {
  auto red = Texture(VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 0, 1);
  auto green = Texture(VK_FORMAT_R8G8B8A8_UNORM, 0, 1, 0, 1);
  int result = -9;
  EXPECT_EQ(Draw(red->fd(), &result), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(result, 0);
  TextureSource* source = render_->GetSource(0);
  EXPECT_EQ(source->kind(), TEXTURE_SOURCE_SHARED);
  const VkImageView view = source->view(0);
  EXPECT_EQ(Draw(red->fd(), &result), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(source->view(0), view) << "the same texture was opened again";
  EXPECT_EQ(Draw(green->fd(), &result), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(result, 0);

  // A texture made after the green one went may take its fd number: it is opened anew.
  const int number = green->fd();
  green.reset();
  auto blue = Texture(VK_FORMAT_R8G8B8A8_UNORM, 0, 0, 1, 1);
  if (blue->fd() == number) {
    EXPECT_EQ(Draw(blue->fd(), &result), (std::vector<uint8_t>{0, 0, 255, 255}));
  }
}

TEST_F(TextureSourceTest, HandlesThatNameNoTextureAreRefusedWithoutAnImport) {
  auto red = Texture(VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 0, 1);
  int result = 0;
  Draw(red->fd(), &result);
  ASSERT_EQ(result, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int stdin_flags = fcntl(0, F_GETFD);
  for (int handle : {0, -1, -5, pipe_fds[0], 1000}) {
    SCOPED_TRACE(handle);
    Draw(handle, &result);
    EXPECT_EQ(result, -2);
    // The earlier texture was let go when the handle changed.
    EXPECT_EQ(render_->GetSource(0)->CopySharedTexture(), -1);
  }
  EXPECT_EQ(fcntl(0, F_GETFD), stdin_flags) << "stdin was taken by an import";
  EXPECT_NE(fcntl(pipe_fds[0], F_GETFD), -1);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(render_->SetSourceSharedHandle(1, red->fd(), false), 0) << "another index still works";
}

TEST_F(TextureSourceTest, OtherFormatsDrawThroughThePassThroughAndBlendOverBlack) {
  const struct {
    VkFormat format;
    float r, g, b, a;
    std::vector<uint8_t> expected;
  } cases[] = {
      // BGRA is read by its view as the colour it holds.
      {VK_FORMAT_B8G8R8A8_UNORM, 1, 0.5f, 0, 1, {255, 128, 0, 255}},
      // Half alpha over the opaque black clear: colour halved, alpha 0.5 + 1 clamped to 1.
      {VK_FORMAT_R8G8B8A8_UNORM, 1, 0.5f, 0.25f, 0.5f, {128, 64, 32, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto texture = Texture(c.format, c.r, c.g, c.b, c.a);
    int result = -9;
    const auto pixel = Draw(texture->fd(), &result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(pixel.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(pixel[i], c.expected[i], 1) << i;
  }
}

// Shared two-plane textures (NV12, P010) are copied plane by plane into a copy with a view of
// each plane and drawn by the conversion shaders, with the colours a source opened by handle
// keeps (BT.601, limited range): as the model of the shaders draws them, within the bounds that
// lavapipe's filtering of random chroma leaves.
TEST_F(TextureSourceTest, TwoPlaneTexturesDrawAsTheirPicture) {
  const struct {
    AVPixelFormat format;
    VkFormat texture_format;
    int u, v;  // random when negative
    int tolerance;
  } cases[] = {
      {AV_PIX_FMT_NV12, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 90, 200, 0},
      {AV_PIX_FMT_NV12, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, -1, -1, 3},
      {AV_PIX_FMT_P010, VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16, 300, 800, 0},
      {AV_PIX_FMT_P010, VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16, -1, -1, 1},
  };
  for (const auto& c : cases) {
    for (unsigned rotation : {0u, 90u}) {
      SCOPED_TRACE(testing::Message() << c.texture_format << " chroma " << c.u << "," << c.v
                                      << " rotation " << rotation);
      gpu_test::Picture picture = gpu_test::MakePicture(c.format, 65, 33, 5, c.u, c.v);
      picture.colorspace = AVCOL_SPC_SMPTE170M;
      picture.range = AVCOL_RANGE_MPEG;
      gpu::SharedTexture texture;
      ASSERT_EQ(texture.Create(render_->device(), c.texture_format, 65, 33), VK_SUCCESS);
      ASSERT_TRUE(gpu_test::FillSharedPlanes(device_.get(), render_->device(), &texture, picture));
      int width = 0;
      int height = 0;
      const auto reference = gpu_test::Reference(picture, rotation, &width, &height);
      render_->EnsureTarget(static_cast<unsigned>(width), static_cast<unsigned>(height));
      render_->ClearTarget();
      ASSERT_EQ(render_->SetSourceSharedHandle(0, texture.fd(), false), 0);
      const TextureSource* source = render_->GetSource(0);
      EXPECT_EQ(source->kind(), TEXTURE_SOURCE_SHARED);
      EXPECT_NE(source->view(0), VK_NULL_HANDLE);
      EXPECT_NE(source->view(1), VK_NULL_HANDLE);
      render_->DrawSource(0, rotation);
      std::string first;
      EXPECT_EQ(gpu_test::CountMismatches(gpu_test::ReadShared(render_->GetSharedHandle()),
                                          reference, c.tolerance, &first),
                0)
          << first;
    }
  }
}

// A decoded frame's copy and a shared texture's swap places in one source: each releases the
// other's textures.
TEST_F(TextureSourceTest, KindsReplaceEachOther) {
  auto frames = gpu_test::VulkanFrames(device_.get(), AV_PIX_FMT_NV12, 16, 8);
  auto frame =
      gpu_test::Upload(frames.get(), gpu_test::MakePicture(AV_PIX_FMT_NV12, 16, 8, 1, 128, 128));
  ASSERT_TRUE(frame);
  auto red = Texture(VK_FORMAT_R8G8B8A8_UNORM, 1, 0, 0, 1);
  FramePlanes planes;
  ASSERT_TRUE(render_->ReadFramePlanes(frame.get(), &planes));
  TextureSource* source = render_->GetSource(0);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(source->SetTexture(planes, 1, 1), VK_SUCCESS);
    EXPECT_EQ(source->kind(), TEXTURE_SOURCE_NV12_COPY);
    EXPECT_NE(source->view(1), VK_NULL_HANDLE);
    EXPECT_EQ(source->OpenSharedHandle(red->fd(), false), 0);
    EXPECT_EQ(source->kind(), TEXTURE_SOURCE_SHARED);
    EXPECT_EQ(source->view(1), VK_NULL_HANDLE);
    EXPECT_EQ(source->CopySharedTexture(), 0);
  }
}

}  // namespace
