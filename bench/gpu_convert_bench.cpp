// Per 1080p frame: uploading NV12 into a Vulkan frame and converting it to the shared RGBA
// texture (fences waited), against libyuv converting the same planes on the CPU.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gpu/ffmpeg_ptr.h"
#include "gpu/frame_upload.h"
#include "gpu/gpu_device.h"
#include "gpu/nv_render.h"
#include "time_reporter.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace {

// Times the same 1920x1080 picture going through Vulkan and through libyuv, with and without a 90
// degree turn. Each benchmark builds its buffers once, outside the timed loop, and SoftwareFrame
// seeds its noise with a fixed value so that runs are repeatable. TimeReporter takes the results
// while the benchmarks run, and PrintRatios then looks them up by name, so the strings in its
// table must stay equal to those registered in main.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

FramePtr SoftwareFrame(AVPixelFormat format) {
  FramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  std::mt19937 random(1);
  // NV12 has no third plane, so the null data pointer ends the loop after two; YUV420P fills all
  // three.
  for (int plane = 0; plane < 3 && frame->data[plane] != nullptr; ++plane) {
    const int rows = plane == 0 ? kHeight : (kHeight + 1) / 2;
    // Covers the whole line size, row padding included.
    for (int i = 0; i < frame->linesize[plane] * rows; ++i) {
      frame->data[plane][i] = static_cast<uint8_t>(random());
    }
  }
  return frame;
}

void BM_GpuUploadConvert(benchmark::State& state, int rotation) {
  int error = 0;
  BufferRefPtr device = gpu::CreateVulkanDeviceContext("0", &error);
  if (!device) return state.SkipWithError(("no Vulkan device: " + AvErrorText(error)).c_str());
  BufferRefPtr frames(av_hwframe_ctx_alloc(device.get()));
  auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
  context->format = AV_PIX_FMT_VULKAN;
  context->sw_format = AV_PIX_FMT_NV12;
  context->width = kWidth;
  // Rounded up to a multiple of 16: 1080 gives 1095 / 16 = 68, times 16 = 1088 rows.
  context->height = (kHeight + 15) / 16 * 16;  // a decoder's surface
  if (av_hwframe_ctx_init(frames.get()) < 0) return state.SkipWithError("no frames context");
  FramePtr frame(av_frame_alloc());
  if (av_hwframe_get_buffer(frames.get(), frame.get(), 0) < 0) {
    return state.SkipWithError("no frame");
  }
  FramePtr software = SoftwareFrame(AV_PIX_FMT_NV12);
  FrameUploader uploader(device.get());
  NVRender* render = CreateNVRender(device.get());
  for (auto _ : state) {
    if (uploader.Upload(frame.get(), software.get()) != 0) {
      state.SkipWithError("upload failed");
      // Leaves the loop rather than the function, so that DestroyNVRender below still runs.
      break;
    }
    // av_hwframe_get_buffer gave the frame the pool's size, 1920x1088; this makes it state the
    // 1080 picture rows before it goes to NVRenderFrame.
    frame->width = kWidth;
    frame->height = kHeight;
    benchmark::DoNotOptimize(NVRenderFrame(render, frame.get(), rotation));
  }
  // Freed by hand here, before the destructors of the locals drop the uploader, the frames and the
  // device reference.
  DestroyNVRender(render);
}

void BM_LibyuvNV12ToARGB(benchmark::State& state) {
  FramePtr source = SoftwareFrame(AV_PIX_FMT_NV12);
  std::vector<uint8_t> argb(static_cast<size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    libyuv::NV12ToARGB(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                       argb.data(), kWidth * 4, kWidth, kHeight);
    benchmark::DoNotOptimize(argb.data());
  }
}

// The software path's rotation: the I420 frame turned, then converted.
void BM_LibyuvI420Rotate90ToARGB(benchmark::State& state) {
  FramePtr source = SoftwareFrame(AV_PIX_FMT_YUV420P);
  // The turned chroma planes are 540 wide and 960 high, so this is their row stride as well as a
  // factor of their size.
  const int chroma = (kHeight + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kHeight);
  std::vector<uint8_t> u(static_cast<size_t>(chroma) * (kWidth / 2));
  std::vector<uint8_t> v(u.size());
  std::vector<uint8_t> argb(static_cast<size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    // The size passed is that of the source; the target strides are already those of the turned
    // picture, 1080 for luma and 540 for chroma.
    libyuv::I420Rotate(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                       source->data[2], source->linesize[2], y.data(), kHeight, u.data(), chroma,
                       v.data(), chroma, kWidth, kHeight, libyuv::kRotate90);
    // Width and height change places after the turn: 1080 pixels a row, 4320 bytes, and 1920 rows.
    libyuv::I420ToARGB(y.data(), kHeight, u.data(), chroma, v.data(), chroma, argb.data(),
                       kHeight * 4, kHeight, kWidth);
    benchmark::DoNotOptimize(argb.data());
  }
}

void PrintRatios(const TimeReporter& reporter) {
  std::printf(
      "\nGPU upload + convert time / libyuv time, per 1080p frame (lavapipe is a CPU "
      "rasteriser: above 1 means libyuv is faster)\n");
  const std::pair<const char*, const char*> pairs[] = {
      {"gpu-upload-convert/rotation:0", "libyuv-NV12ToARGB"},
      {"gpu-upload-convert/rotation:90", "libyuv-I420Rotate90-I420ToARGB"}};
  for (const auto& [ours, theirs] : pairs) {
    const double gpu = reporter.Time(ours);
    const double cpu = reporter.Time(theirs);
    // A pair without two positive times is left out, which also keeps the division away from zero.
    if (gpu <= 0 || cpu <= 0) continue;
    std::printf("  %-32s vs %-32s %6.2f\n", ours, theirs, gpu / cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("gpu-upload-convert/rotation:0", BM_GpuUploadConvert, 0)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("gpu-upload-convert/rotation:90", BM_GpuUploadConvert, 90)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("libyuv-NV12ToARGB", BM_LibyuvNV12ToARGB)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("libyuv-I420Rotate90-I420ToARGB", BM_LibyuvI420Rotate90ToARGB)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
