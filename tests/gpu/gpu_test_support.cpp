// GPU test helpers over FFmpeg's Vulkan frames on lavapipe.
#include "gpu_test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "gpu/frame_upload.h"
#include "gpu/gpu_device.h"
#include "gpu/shared_texture.h"
#include "gpu/shared_texture_import.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vulkan.h>
}

namespace gpu_test {

namespace {

// Every format other than P010 is treated as 8-bit by the helpers below.
bool Is10Bit(AVPixelFormat format) { return format == AV_PIX_FMT_P010; }

// The stored sample as the sampler reads it: UNORM of 8 bits, or of 16 with the 10 bits on top.
float Normalised(const Picture& picture, uint16_t value) {
  // A 10-bit 1023 is stored as 1023 << 6 = 65472 and reads as 65472 / 65535 = 0.99904, not 1. The
  // model has to keep that small gap to match the sampler exactly.
  return Is10Bit(picture.format) ? static_cast<float>(value << 6) / 65535.0f
                                 : static_cast<float>(value) / 255.0f;
}

// Models a linear sampler with clamp-to-edge. `stride` is the number of samples per texel and
// `channel` the one to take: 1 and 0 for luma, 2 and 0 or 1 for interleaved U and V.
float Bilinear(const Picture& picture, const std::vector<uint16_t>& plane, int width, int height,
               int stride, int channel, float s, float t) {
  // Texel centres lie at half positions. With a width of 4, s = 0.5 gives x = 1.5, an even mix of
  // texels 1 and 2.
  const float x = s * static_cast<float>(width) - 0.5f;
  const float y = t * static_cast<float>(height) - 0.5f;
  const float x0f = std::floor(x);
  const float y0f = std::floor(y);
  const float fx = x - x0f;
  const float fy = y - y0f;
  auto at = [&](int xi, int yi) {
    // Near an edge one neighbour falls outside. With a width of 4, s = 0.0625 gives x = -0.25 and
    // x0 = -1, which is clamped to 0, so both taps read the edge texel.
    xi = std::clamp(xi, 0, width - 1);
    yi = std::clamp(yi, 0, height - 1);
    return Normalised(picture, plane[(static_cast<size_t>(yi) * width + xi) * stride + channel]);
  };
  const int x0 = static_cast<int>(x0f);
  const int y0 = static_cast<int>(y0f);
  const float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
  const float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// One device stays for the whole test process (never freed, still reachable), so the loader keeps
// the driver loaded between tests: unloaded, the driver's own allocations that it never frees
// would show as leaks of an unknown module.
class KeepDriverLoaded : public ::testing::Environment {
 public:
  // release() gives up the owning pointer, so nothing unreferences the device at exit.
  void SetUp() override { kept_ = gpu::CreateVulkanDeviceContext("0").release(); }

 private:
  static inline AVBufferRef* kept_ = nullptr;
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kKeepDriverLoaded =
    ::testing::AddGlobalTestEnvironment(new KeepDriverLoaded);

}  // namespace

// The same arguments give the same samples. A negative `u` makes both chroma channels random and
// `v` is then ignored; otherwise all chroma is the one pair u, v.
Picture MakePicture(AVPixelFormat format, int width, int height, uint32_t seed, int u, int v) {
  Picture picture;
  picture.format = format;
  picture.width = width;
  picture.height = height;
  std::mt19937 random(seed);
  const int top = Is10Bit(format) ? 1023 : 255;
  std::uniform_int_distribution<int> value(0, top);
  picture.y.resize(static_cast<size_t>(width) * height);
  for (auto& sample : picture.y) sample = static_cast<uint16_t>(value(random));
  // Chroma is halved in both directions, rounding up, with two samples per position: a 5 x 3
  // picture has 3 * 2 * 2 = 12.
  picture.uv.resize(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2) * 2);
  for (size_t i = 0; i < picture.uv.size(); i += 2) {
    picture.uv[i] = static_cast<uint16_t>(u < 0 ? value(random) : u);
    picture.uv[i + 1] = static_cast<uint16_t>(u < 0 ? value(random) : v);
  }
  return picture;
}

// A failure is recorded in the running test, but null is still returned, so callers have to check
// before using the device.
BufferRefPtr VulkanDevice() {
  int error = 0;
  BufferRefPtr device = gpu::CreateVulkanDeviceContext("0", &error);
  EXPECT_TRUE(device) << AvErrorText(error);
  return device;
}

BufferRefPtr VulkanFrames(AVBufferRef* device, AVPixelFormat sw_format, int width, int height) {
  BufferRefPtr frames(av_hwframe_ctx_alloc(device));
  if (!frames) return nullptr;
  auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
  // av_hwframe_ctx_init reads these fields, so they are filled in before it. Every surface later
  // taken from the context has this size.
  context->format = AV_PIX_FMT_VULKAN;
  context->sw_format = sw_format;
  context->width = width;
  context->height = height;
  const int result = av_hwframe_ctx_init(frames.get());
  EXPECT_EQ(result, 0) << AvErrorText(result);
  return result == 0 ? std::move(frames) : nullptr;
}

// Writes the picture to the top-left of a frame that may be larger, which lets tests lay a picture
// over padding uploaded earlier. `frame` must already belong to a frames context, since the device
// is taken from there.
bool UploadInto(AVFrame* frame, const Picture& picture) {
  FramePtr software(av_frame_alloc());
  software->format = picture.format;
  software->width = picture.width;
  software->height = picture.height;
  if (av_frame_get_buffer(software.get(), 0) < 0) return false;
  // P010 keeps its ten bits at the top of each 16-bit word, so samples move up by 6: 512 is stored
  // as 32768.
  const int shift = Is10Bit(picture.format) ? 6 : 0;
  for (int row = 0; row < picture.height; ++row) {
    // linesize is in bytes and may exceed the row's samples because of alignment, so the row
    // offset is added before the cast to uint16_t.
    uint8_t* line = software->data[0] + static_cast<ptrdiff_t>(row) * software->linesize[0];
    for (int x = 0; x < picture.width; ++x) {
      const uint16_t value = picture.y[static_cast<size_t>(row) * picture.width + x];
      if (shift != 0) {
        reinterpret_cast<uint16_t*>(line)[x] = static_cast<uint16_t>(value << shift);
      } else {
        line[x] = static_cast<uint8_t>(value);
      }
    }
  }
  const int chroma_width = (picture.width + 1) / 2;
  for (int row = 0; row < (picture.height + 1) / 2; ++row) {
    uint8_t* line = software->data[1] + static_cast<ptrdiff_t>(row) * software->linesize[1];
    // U and V alternate in one plane, so a row holds twice chroma_width samples.
    for (int x = 0; x < chroma_width * 2; ++x) {
      const uint16_t value = picture.uv[static_cast<size_t>(row) * chroma_width * 2 + x];
      if (shift != 0) {
        reinterpret_cast<uint16_t*>(line)[x] = static_cast<uint16_t>(value << shift);
      } else {
        line[x] = static_cast<uint8_t>(value);
      }
    }
  }
  auto* frames = reinterpret_cast<AVHWFramesContext*>(frame->hw_frames_ctx->data);
  FrameUploader uploader(frames->device_ref);
  const int result = uploader.Upload(frame, software.get());
  EXPECT_EQ(result, 0) << AvErrorText(result);
  if (result < 0) return false;
  // The frame now reports the picture's size, not the surface's: 1920 x 1080 in a surface of 1920
  // x 1088, for example. Colour space and range go along so that the converter and Reference work
  // from the same values.
  frame->width = picture.width;
  frame->height = picture.height;
  frame->colorspace = picture.colorspace;
  frame->color_range = picture.range;
  return true;
}

FramePtr Upload(AVBufferRef* frames, const Picture& picture) {
  FramePtr frame(av_frame_alloc());
  const int result = av_hwframe_get_buffer(frames, frame.get(), 0);
  EXPECT_EQ(result, 0) << AvErrorText(result);
  if (result < 0 || !UploadInto(frame.get(), picture)) return nullptr;
  return frame;
}

// Walks the output pixels and maps each back to a source position, as a fragment shader does. The
// values are 0 to 255 but left unrounded, so CountMismatches can recognise ties. A rotation other
// than 90, 180 or 270, such as 45, is drawn as 0.
std::vector<float> Reference(const Picture& picture, unsigned rotation, int* out_width,
                             int* out_height) {
  const bool swap = rotation == 90 || rotation == 270;
  const int width = swap ? picture.height : picture.width;
  const int height = swap ? picture.width : picture.height;
  *out_width = width;
  *out_height = height;
  // Only SMPTE170M selects the BT.601 factors and only JPEG the full range. Everything else,
  // unspecified values included, uses BT.709 and limited range.
  const bool bt601 = picture.colorspace == AVCOL_SPC_SMPTE170M;
  const bool full = picture.range == AVCOL_RANGE_JPEG;
  // `a` scales V into red, `b` and `c` take U and V out of green, and `d` scales U into blue.
  float a, b, c, d;
  if (bt601) {
    a = full ? 1.402f : 1.596027f;
    b = full ? 0.344136f : 0.391762f;
    c = full ? 0.714136f : 0.812968f;
    d = full ? 1.772f : 2.017232f;
  } else {
    a = full ? 1.5748f : 1.792741f;
    b = full ? 0.187324f : 0.213249f;
    c = full ? 0.468124f : 0.532909f;
    d = full ? 1.8556f : 2.112402f;
  }
  const int chroma_width = (picture.width + 1) / 2;
  const int chroma_height = (picture.height + 1) / 2;
  std::vector<float> rgba(static_cast<size_t>(width) * height * 4);
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      const float u = (static_cast<float>(px) + 0.5f) / static_cast<float>(width);
      const float v = (static_cast<float>(py) + 0.5f) / static_cast<float>(height);
      float s = u;
      float t = v;
      // The output's top-left (u and v near 0) reads s near 0 and t near 1, the source's
      // bottom-left, so the picture turns clockwise.
      if (rotation == 90) {
        s = v;
        t = 1 - u;
      } else if (rotation == 180) {
        s = 1 - u;
        t = 1 - v;
      } else if (rotation == 270) {
        s = 1 - v;
        t = u;
      }
      float y = Bilinear(picture, picture.y, picture.width, picture.height, 1, 0, s, t);
      // Limited-range black, 16 / 255 - 0.0625, comes out near 0, and white, 235 / 255, gives
      // 1.164 * 0.85907 = 0.99996.
      if (!full) y = 1.164f * (y - 0.0625f);
      // The centre is 0.5, not 128 / 255, so neutral 8-bit chroma leaves 0.00196. In limited-range
      // BT.709 that adds about 0.9 of a level to red, which an exact comparison has to include.
      const float cu =
          Bilinear(picture, picture.uv, chroma_width, chroma_height, 2, 0, s, t) - 0.5f;
      const float cv =
          Bilinear(picture, picture.uv, chroma_width, chroma_height, 2, 1, s, t) - 0.5f;
      const float rgb[3] = {y + a * cv, y - b * cu - c * cv, y + d * cu};
      float* out = &rgba[(static_cast<size_t>(py) * width + px) * 4];
      for (int i = 0; i < 3; ++i) out[i] = std::clamp(rgb[i], 0.0f, 1.0f) * 255.0f;
      out[3] = 255.0f;
    }
  }
  return rgba;
}

// Counts channels, not pixels. Differing sizes give -1, so an empty result from a failed
// conversion cannot pass as 0 mismatches.
int CountMismatches(const std::vector<uint8_t>& rgba, const std::vector<float>& reference,
                    int tolerance, std::string* first) {
  if (rgba.size() != reference.size()) {
    if (first != nullptr) {
      *first = "size " + std::to_string(rgba.size()) + " != " + std::to_string(reference.size());
    }
    return -1;
  }
  int mismatches = 0;
  for (size_t i = 0; i < rgba.size(); ++i) {
    const float expected = reference[i];
    const float nearest = std::round(expected);
    // Near a half, float error can round either way, so both neighbours are accepted: 99.495
    // allows 99 and 100 even at tolerance 0.
    const bool tie = std::fabs(expected - std::floor(expected) - 0.5f) < 0.01f;
    const float actual = rgba[i];
    const bool ok =
        std::fabs(actual - nearest) <= static_cast<float>(tolerance) ||
        (tie && std::fabs(actual - std::floor(expected)) <= static_cast<float>(tolerance)) ||
        (tie && std::fabs(actual - std::ceil(expected)) <= static_cast<float>(tolerance));
    if (!ok) {
      // Only the first four are described, while counting goes on. The text is appended, so the
      // caller passes an empty string.
      if (first != nullptr && mismatches < 4) {
        *first += "[pixel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4) + ": " +
                  std::to_string(rgba[i]) + " vs " + std::to_string(expected) + "] ";
      }
      ++mismatches;
    }
  }
  return mismatches;
}

std::vector<uint8_t> ReadShared(int fd) {
  std::vector<uint8_t> rgba;
  gpu::SharedTextureInfo info;
  if (!gpu::FindSharedTexture(fd, &info)) {
    ADD_FAILURE() << "fd " << fd << " is not a shared texture";
    return rgba;
  }
  // A second device opens the texture by its fd, so the pixels are read through the import path
  // and not through the device that drew them.
  BufferRefPtr device = VulkanDevice();
  SharedTextureImport import(device.get());
  EXPECT_EQ(import.Open(static_cast<uint64_t>(fd), info.width, info.height, info.desc), 0);
  EXPECT_EQ(import.ReadPixels(&rgba), 0);
  return rgba;
}

bool FillShared(const gpu::GpuDevice* device, gpu::SharedTexture* texture, float red, float green,
                float blue, float alpha) {
  gpu::CommandContext context(device);
  const gpu::VulkanFunctions& vk = device->vk();
  VkCommandBuffer commands = context.Begin();
  if (commands == VK_NULL_HANDLE) return false;
  const VkImage image = texture->image().image();
  // Coming from UNDEFINED may discard the old contents, which is fine because the clear overwrites
  // the whole image.
  gpu::RecordTransition(vk, commands,
                        {image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                         VK_ACCESS_TRANSFER_WRITE_BIT});
  const VkClearColorValue colour = {{red, green, blue, alpha}};
  const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.vkCmdClearColorImage(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                          &range);
  // Hands the image over to the external queue family in GENERAL layout, so that another device
  // can take it over after importing it.
  gpu::RecordTransition(
      vk, commands,
      {image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
       VK_ACCESS_TRANSFER_WRITE_BIT, 0, device->queue_family(), VK_QUEUE_FAMILY_EXTERNAL});
  return context.Submit() == VK_SUCCESS;
}

bool FillSharedPlanes(AVBufferRef* context, const gpu::GpuDevice* device,
                      gpu::SharedTexture* texture, const Picture& picture) {
  // Uploaded into a frame first (whose upload has finished when Upload returns), then copied.
  auto frames = VulkanFrames(context, picture.format, picture.width, picture.height);
  auto frame = frames ? Upload(frames.get(), picture) : nullptr;
  if (!frame) return false;
  // For Vulkan frames data[0] points to an AVVkFrame, which records the image, layout and access
  // mask of each plane.
  auto* vk_frame = reinterpret_cast<AVVkFrame*>(frame->data[0]);
  gpu::CommandContext commands_context(device);
  const gpu::VulkanFunctions& vk = device->vk();
  VkCommandBuffer commands = commands_context.Begin();
  if (commands == VK_NULL_HANDLE) return false;
  // In the order of the frame's planes: luma first, then chroma.
  gpu::GpuImage* planes[2] = {&texture->image(), &texture->chroma()};
  for (int i = 0; i < 2; ++i) {
    if (!planes[i]->valid()) return false;
    const VkImage image = planes[i]->image();
    gpu::RecordTransition(
        vk, commands,
        {vk_frame->img[i], vk_frame->layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
         vk_frame->access[i], VK_ACCESS_TRANSFER_READ_BIT});
    gpu::RecordTransition(vk, commands,
                          {image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           0, VK_ACCESS_TRANSFER_WRITE_BIT});
    // The extent comes from each plane's own image, since chroma is smaller than luma.
    gpu::RecordCopy(vk, commands, vk_frame->img[i], {0, 0}, image, planes[i]->spec().width,
                    planes[i]->spec().height);
    gpu::RecordTransition(
        vk, commands,
        {image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
         VK_ACCESS_TRANSFER_WRITE_BIT, 0, device->queue_family(), VK_QUEUE_FAMILY_EXTERNAL});
  }
  if (commands_context.Submit() != VK_SUCCESS) return false;
  // The barriers above moved the frame's images to a new layout. The frame's record has to follow,
  // or the next barrier built from it would name the wrong old layout.
  for (int i = 0; i < 2; ++i) {
    vk_frame->layout[i] = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    vk_frame->access[i] = VK_ACCESS_TRANSFER_READ_BIT;
  }
  return true;
}

// A fatal failure here makes GoogleTest skip the test body, so tests can use device_ and render_
// without checking them.
void ConverterTest::SetUp() {
  device_ = VulkanDevice();
  ASSERT_TRUE(device_);
  render_ = CreateNVRender(device_.get());
  ASSERT_NE(render_, nullptr);
}

// Names starting with a dot are skipped. With fds 0, 1 and 2 open, opendir adds a fourth entry,
// which is taken off again to give 3. Without /proc the count is 0.
int OpenFdCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    --count;  // the directory's own
  }
  return count;
}

}  // namespace gpu_test
