// Helpers of the GPU tests: Vulkan devices and frames on lavapipe, pictures uploaded into them,
// a float32 model of the conversion shaders, and shared textures read back through an import.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/ffmpeg_ptr.h"
#include "gpu/nv_render.h"
#include "gpu/shared_texture.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace gpu_test {

// An NV12 or P010 picture: luma values and interleaved chroma pairs, 8-bit or 10-bit numbers.
struct Picture {
  AVPixelFormat format = AV_PIX_FMT_NV12;
  int width = 0;
  int height = 0;
  std::vector<uint16_t> y;   // width x height
  std::vector<uint16_t> uv;  // (width + 1) / 2 x (height + 1) / 2 pairs
  AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// Random luma; chroma uniform at (u, v), or random when u is negative.
Picture MakePicture(AVPixelFormat format, int width, int height, uint32_t seed, int u, int v);

// A Vulkan device context on device "0" (lavapipe here).
BufferRefPtr VulkanDevice();
// A frames context of `sw_format` with surfaces of `width` x `height`.
BufferRefPtr VulkanFrames(AVBufferRef* device, AVPixelFormat sw_format, int width, int height);
// Uploads `picture` into a new frame of `frames` (top-left, rows below it keep what the surface
// held) and waits until the upload is done. The frame's size is the picture's.
FramePtr Upload(AVBufferRef* frames, const Picture& picture);
// Uploads `picture` into `frame` again (same frames context).
bool UploadInto(AVFrame* frame, const Picture& picture);

// The shaders' conversion in float32: bilinear at texel centres, clamped to 0..1, as 0..255 per
// channel (R, G, B, A) of the `rotation`-degree output, rows top first.
std::vector<float> Reference(const Picture& picture, unsigned rotation, int* out_width,
                             int* out_height);

// Channels of `rgba` that differ from `reference` by more than `tolerance` after rounding to
// nearest; a reference within 0.01 of a tie may round either way. The first few are described.
int CountMismatches(const std::vector<uint8_t>& rgba, const std::vector<float>& reference,
                    int tolerance, std::string* first);

// The pixels of shared texture `fd` of this process, read through an import on a fresh device.
std::vector<uint8_t> ReadShared(int fd);

// Fills `texture` with one colour and hands it over as the converters do (GENERAL, external).
bool FillShared(const gpu::GpuDevice* device, gpu::SharedTexture* texture, float red, float green,
                float blue, float alpha);

// Writes `picture` into the planes of two-plane `texture` (NV12 or P010, the picture's size),
// made on `device` (the converter's, whose FFmpeg context is `context`), and hands it over as
// the converters do.
bool FillSharedPlanes(AVBufferRef* context, const gpu::GpuDevice* device,
                      gpu::SharedTexture* texture, const Picture& picture);

// The number of open file descriptors of this process.
int OpenFdCount();

// A device on "0" and a converter on it for one test, as the decoder holds them.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { DestroyNVRender(render_); }

  BufferRefPtr device_;
  NVRender* render_ = nullptr;
};

}  // namespace gpu_test
