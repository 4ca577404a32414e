// Uploads into Vulkan frames: done when the call returns, and refused for frames that are none.
#include "gpu/frame_upload.h"

#include <gtest/gtest.h>

#include "gpu_test_support.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace {

TEST(FrameUploadTest, RefusesFramesThatAreNotVulkanFrames) {
  auto device = gpu_test::VulkanDevice();
  FrameUploader uploader(device.get());
  FramePtr software(av_frame_alloc());
  software->format = AV_PIX_FMT_NV12;
  software->width = 16;
  software->height = 8;
  // av_frame_get_buffer sizes its allocation from the format, width and height, so all three are
  // set before it.
  ASSERT_EQ(av_frame_get_buffer(software.get(), 0), 0);
  EXPECT_EQ(uploader.Upload(nullptr, software.get()), AVERROR(EINVAL));
  // A software frame as the target has no Vulkan surface to write to, even though its format and
  // size match the source.
  EXPECT_EQ(uploader.Upload(software.get(), software.get()), AVERROR(EINVAL));
  auto frames = gpu_test::VulkanFrames(device.get(), AV_PIX_FMT_NV12, 16, 8);
  FramePtr frame(av_frame_alloc());
  ASSERT_EQ(av_hwframe_get_buffer(frames.get(), frame.get(), 0), 0);
  EXPECT_EQ(uploader.Upload(frame.get(), nullptr), AVERROR(EINVAL));
  EXPECT_EQ(uploader.Upload(frame.get(), software.get()), 0);
  // Larger than the frames context's surfaces.
  software.reset(av_frame_alloc());
  // The new frame is 32 wide against surfaces of 16. Any negative result passes here, while the
  // other refusals must be exactly EINVAL.
  software->format = AV_PIX_FMT_NV12;
  software->width = 32;
  software->height = 8;
  ASSERT_EQ(av_frame_get_buffer(software.get(), 0), 0);
  EXPECT_LT(uploader.Upload(frame.get(), software.get()), 0);
  // The target is still a valid Vulkan frame, but this uploader was built without a device.
  FrameUploader without_device(nullptr);
  EXPECT_EQ(without_device.Upload(frame.get(), software.get()), AVERROR(EINVAL));
}

}  // namespace
