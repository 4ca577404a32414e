// The two-hop converter: the picture's part of a larger surface drawn into texture9 on the
// decoder's device, imported and drawn rotated on the private device, with its trace lines.
#include "gpu/dxva2_render.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/text_utils.h"
#include "core/trace_log.h"
#include "gpu_test_support.h"
#include "support/temp_folder.h"

namespace {

using gpu_test::MakePicture;
using gpu_test::Picture;

gpu::SharedTextureInfo Info(int fd) {
  gpu::SharedTextureInfo info;
  EXPECT_TRUE(gpu::FindSharedTexture(fd, &info)) << fd;
  return info;
}

class DXVA2RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = gpu_test::VulkanDevice();
    ASSERT_TRUE(device_);
    render_ = CreateDXVA2Render(device_.get());
    ASSERT_NE(render_, nullptr);
    ASSERT_NE(render_->nv_render(), nullptr);
  }
  void TearDown() override { DestroyDXVA2Render(render_); }

  // A frame of a surface of `surface_width` x `surface_height` with a picture of `width` x
  // `height` in its top-left corner and bright padding around it.
  FramePtr Frame(const Picture& picture, int surface_width, int surface_height) {
    frames_ = gpu_test::VulkanFrames(device_.get(), AV_PIX_FMT_NV12, surface_width, surface_height);
    Picture padding = MakePicture(AV_PIX_FMT_NV12, surface_width, surface_height, 2, 90, 240);
    std::fill(padding.y.begin(), padding.y.end(), 235);
    auto frame = gpu_test::Upload(frames_.get(), padding);
    if (!frame || !gpu_test::UploadInto(frame.get(), picture)) return nullptr;
    return frame;
  }

  BufferRefPtr device_;
  BufferRefPtr frames_;
  DXVA2Render* render_ = nullptr;
};

TEST_F(DXVA2RenderTest, TakesThePictureOutOfTheSurfaceAndRotatesIt) {
  const struct {
    int width, height, surface_width, surface_height, rotation;
  } cases[] = {{1920, 1080, 1920, 1088, 0}, {1280, 720, 1280, 720, 270}, {318, 178, 320, 192, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rotation " << c.rotation);
    Picture picture = MakePicture(AV_PIX_FMT_NV12, c.width, c.height, 4, 100, 160);
    for (auto& sample : picture.y) sample = static_cast<uint16_t>(16 + sample % 64);
    auto frame = Frame(picture, c.surface_width, c.surface_height);
    ASSERT_TRUE(frame);
    const int fd = DXVA2RenderFrame(render_, frame.get(), c.width, c.height, c.rotation);
    ASSERT_GE(fd, 3);
    // texture9 has the picture's size whatever the rotation; the output is rotated.
    const gpu::SharedTextureInfo texture9 = Info(render_->shared_handle9());
    EXPECT_EQ(texture9.width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(texture9.height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(texture9.desc.format, static_cast<uint32_t>(VK_FORMAT_B8G8R8A8_UNORM));
    int width = 0;
    int height = 0;
    const auto reference = gpu_test::Reference(picture, c.rotation, &width, &height);
    EXPECT_EQ(Info(fd).width, static_cast<uint32_t>(width));
    EXPECT_EQ(Info(fd).height, static_cast<uint32_t>(height));
    EXPECT_EQ(DXVA2RenderGetSharedTextureDesc(render_)->generation, Info(fd).desc.generation);
    std::string first;
    EXPECT_EQ(gpu_test::CountMismatches(gpu_test::ReadShared(fd), reference, 1, &first), 0)
        << first;
  }
}

TEST_F(DXVA2RenderTest, FramesOfOneSizeReuseTexture9AndItsImport) {
  const Picture picture = MakePicture(AV_PIX_FMT_NV12, 64, 32, 4, 128, 128);
  auto frame = Frame(picture, 64, 32);
  ASSERT_TRUE(frame);
  ASSERT_GE(DXVA2RenderFrame(render_, frame.get(), 64, 32, 0), 3);
  const int texture9 = render_->shared_handle9();
  const VkImageView view = render_->nv_render()->GetSource(0)->view(0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(DXVA2RenderFrame(render_, frame.get(), 64, 32, 0), 3);
    EXPECT_EQ(render_->shared_handle9(), texture9);
    EXPECT_EQ(render_->nv_render()->GetSource(0)->view(0), view);
  }
  // A new size: a new texture9, under another fd, opened anew.
  ASSERT_GE(DXVA2RenderFrame(render_, frame.get(), 32, 16, 0), 3);
  EXPECT_NE(render_->shared_handle9(), texture9);
  EXPECT_EQ(Info(render_->shared_handle9()).width, 32u);
  // A frame it cannot read draws nothing into texture9, so nothing is taken from it.
  const int before = render_->GetSharedHandle();
  EXPECT_EQ(DXVA2RenderFrame(render_, nullptr, 32, 16, 0), before);
  EXPECT_EQ(render_->shared_handle9(), 0);
}

TEST(DXVA2RenderFlatTest, NullRendererGivesZero) {
  EXPECT_EQ(DXVA2RenderFrame(nullptr, nullptr, 64, 32, 0), 0);
  EXPECT_EQ(DXVA2RenderGetSharedTextureDesc(nullptr), nullptr);
  DestroyDXVA2Render(nullptr);
}

// Without the decoder's device there is no texture9: handle 0 cannot be opened (-2), which is
// traced, and no shared texture is handed out, since none was ever written.
TEST(DXVA2RenderFlatTest, NoDecoderDeviceTracesTheFailedOpen) {
  orvel_test::TempFolder folder;
  const std::string log = folder.Path("dxva2.log");
  TraceOpen(MultiByteToWide(CP_UTF8, log), 0, "1");
  DXVA2Render* render = CreateDXVA2Render(nullptr);
  ASSERT_NE(render, nullptr);
  ASSERT_NE(render->nv_render(), nullptr);
  EXPECT_EQ(DXVA2RenderFrame(render, nullptr, 64, 32, 90), 0);
  EXPECT_EQ(render->shared_handle9(), 0);
  EXPECT_EQ(DXVA2RenderGetSharedTextureDesc(render), nullptr);
  DestroyDXVA2Render(render);
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("DXVA2Render New NVRender 0x") == std::string::npos) {
    GTEST_SKIP() << "the trace log was opened elsewhere in this process";
  }
  EXPECT_NE(text.find("nv render error ret=-2"), std::string::npos) << text;
}

}  // namespace
