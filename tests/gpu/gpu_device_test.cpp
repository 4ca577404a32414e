// The converters' device as read from FFmpeg's Vulkan device context.
#include "gpu/gpu_device.h"

#include <gtest/gtest.h>

#include "gpu_test_support.h"

namespace {

TEST(GpuDeviceTest, RenderNodeOnlyForADeviceThatHasOne) {
  auto context = gpu_test::VulkanDevice();
  ASSERT_TRUE(context);
  auto device = gpu::GpuDevice::Open(context.get());
  ASSERT_TRUE(device);
  // Lavapipe renders on the CPU: it names no DRM render node.
  EXPECT_EQ(gpu::RenderNode(*device), "");
  EXPECT_EQ(gpu::GpuDevice::Open(nullptr), nullptr);
}

}  // namespace
