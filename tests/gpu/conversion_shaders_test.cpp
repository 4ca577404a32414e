// The conversion shaders, drawn by the NVRender on lavapipe, against a float32 model of them:
// exact for uniform chroma at every rotation and matrix, within a few LSB for random chroma.
#include <gtest/gtest.h>

#include "gpu/nv_render.h"
#include "gpu_test_support.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using gpu_test::CountMismatches;
using gpu_test::MakePicture;
using gpu_test::Picture;
using gpu_test::Reference;

class ConversionShadersTest : public gpu_test::ConverterTest {
 protected:
  // Converts `picture` from a surface of `surface_width` x `surface_height` (the picture's size
  // when 0) and returns the shared texture's pixels.
  std::vector<uint8_t> Convert(const Picture& picture, int rotation, int surface_width = 0,
                               int surface_height = 0) {
    auto frames = gpu_test::VulkanFrames(device_.get(), picture.format,
                                         surface_width > 0 ? surface_width : picture.width,
                                         surface_height > 0 ? surface_height : picture.height);
    if (!frames) return {};
    auto frame = gpu_test::Upload(frames.get(), picture);
    if (!frame) return {};
    const int fd = NVRenderFrame(render_, frame.get(), rotation);
    EXPECT_GE(fd, 3);
    return fd >= 3 ? gpu_test::ReadShared(fd) : std::vector<uint8_t>();
  }

  int Mismatches(const Picture& picture, unsigned rotation, int tolerance,
                 const std::vector<uint8_t>& rgba, std::string* first) {
    int width = 0;
    int height = 0;
    return CountMismatches(rgba, Reference(picture, rotation, &width, &height), tolerance, first);
  }
};

struct ChromaPair {
  int u;
  int v;
};

// Neutral, the corners (which clamp in every matrix), and points between.
constexpr ChromaPair kNv12Chroma[] = {{128, 128}, {16, 16},   {240, 240}, {0, 255},
                                      {255, 0},   {255, 255}, {0, 0},     {90, 200}};
constexpr ChromaPair kP010Chroma[] = {{512, 512}, {64, 64},     {960, 960}, {0, 1023},
                                      {1023, 0},  {1023, 1023}, {0, 0},     {300, 800}};

TEST_F(ConversionShadersTest, UniformChromaIsExactAtEveryRotation) {
  for (AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010}) {
    const auto& pairs = format == AV_PIX_FMT_NV12 ? kNv12Chroma : kP010Chroma;
    for (unsigned rotation : {0u, 90u, 180u, 270u}) {
      uint32_t seed = rotation;
      for (const ChromaPair& pair : pairs) {
        SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(format) << " rotation " << rotation
                                        << " chroma " << pair.u << "," << pair.v);
        const Picture picture = MakePicture(format, 320, 180, ++seed, pair.u, pair.v);
        std::string first;
        EXPECT_EQ(Mismatches(picture, rotation, 0, Convert(picture, rotation), &first), 0) << first;
      }
    }
  }
}

TEST_F(ConversionShadersTest, EachMatrixAndRangeIsExact) {
  const struct {
    AVColorSpace colorspace;
    AVColorRange range;
  } cases[] = {{AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG},
               {AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG},
               {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
               {AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
               {AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED}};
  for (AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010}) {
    const auto& pairs = format == AV_PIX_FMT_NV12 ? kNv12Chroma : kP010Chroma;
    for (const auto& c : cases) {
      for (const ChromaPair& pair : {pairs[1], pairs[3], pairs[7]}) {
        SCOPED_TRACE(testing::Message()
                     << av_get_pix_fmt_name(format) << " space " << c.colorspace << " range "
                     << c.range << " chroma " << pair.u << "," << pair.v);
        Picture picture = MakePicture(format, 160, 90, 7, pair.u, pair.v);
        picture.colorspace = c.colorspace;
        picture.range = c.range;
        std::string first;
        EXPECT_EQ(Mismatches(picture, 0, 0, Convert(picture, 0), &first), 0) << first;
      }
    }
  }
}

TEST_F(ConversionShadersTest, RotationOf45DrawsAsZeroByteForByte) {
  const Picture picture = MakePicture(AV_PIX_FMT_NV12, 320, 180, 3, -1, -1);
  const auto unrotated = Convert(picture, 0);
  const auto rotated = Convert(picture, 45);
  ASSERT_EQ(unrotated.size(), 320u * 180 * 4);
  EXPECT_TRUE(rotated == unrotated);
}

// Lavapipe filters 8-bit textures with low-precision weights, so random chroma is only close.
TEST_F(ConversionShadersTest, RandomChromaStaysWithinBounds) {
  for (const auto& [format, tolerance] :
       {std::pair{AV_PIX_FMT_NV12, 3}, std::pair{AV_PIX_FMT_P010, 1}}) {
    for (unsigned rotation : {0u, 90u, 180u, 270u}) {
      SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(format) << " rotation " << rotation);
      const Picture picture = MakePicture(format, 320, 180, 11 + rotation, -1, -1);
      std::string first;
      EXPECT_EQ(Mismatches(picture, rotation, tolerance, Convert(picture, rotation), &first), 0)
          << first;
    }
  }
}

// A decoder surface larger than the picture: only the picture is copied, so the bright padding
// never reaches the output, also when the picture's sides are multiples of 16 (HEVC surfaces are
// aligned to 32 or more).
TEST_F(ConversionShadersTest, PictureInALargerSurfaceLeavesThePaddingOut) {
  const struct {
    int width, height, surface_width, surface_height;
  } cases[] = {{1920, 1080, 1920, 1088}, {1280, 720, 1280, 768}, {318, 178, 320, 180}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.surface_width
                                    << "x" << c.surface_height);
    auto frames =
        gpu_test::VulkanFrames(device_.get(), AV_PIX_FMT_NV12, c.surface_width, c.surface_height);
    ASSERT_TRUE(frames);
    // The whole surface first, white with red chroma, then the dark picture over its top-left.
    Picture padding = MakePicture(AV_PIX_FMT_NV12, c.surface_width, c.surface_height, 1, 90, 240);
    std::fill(padding.y.begin(), padding.y.end(), 235);
    auto frame = gpu_test::Upload(frames.get(), padding);
    ASSERT_TRUE(frame);
    Picture picture = MakePicture(AV_PIX_FMT_NV12, c.width, c.height, 5, 128, 128);
    for (auto& sample : picture.y) sample = static_cast<uint16_t>(16 + sample % 64);
    ASSERT_TRUE(gpu_test::UploadInto(frame.get(), picture));
    const int fd = NVRenderFrame(render_, frame.get(), 0);
    ASSERT_GE(fd, 3);
    std::string first;
    EXPECT_EQ(Mismatches(picture, 0, 1, gpu_test::ReadShared(fd), &first), 0) << first;
  }
}

}  // namespace
