// What a shared frame texture should show, for suites that link the GPU layer: the pictures of a
// clip as FFmpeg decodes them, as RGBA, and one Vulkan device kept for the whole process.
#pragma once

#include <libyuv/convert_argb.h>
#include <libyuv/rotate_argb.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gpu/ffmpeg_ptr.h"
#include "gpu/gpu_device.h"

namespace orvel_test {

// One Vulkan device on "0" for the rest of the process (never freed), so that the loader keeps
// the driver loaded: unloaded, the driver's own never-freed allocations show as leaks. Imports
// of the tests use it too.
inline AVBufferRef* KeptVulkanDevice() {
  static AVBufferRef* const device = gpu::CreateVulkanDeviceContext("0").release();
  return device;
}

// The pictures of the video of `path` as FFmpeg decodes them, as RGBA rows top first (BT.709
// limited, as the converter takes untagged video), turned `rotation` degrees clockwise, by their
// time in ms (rounded down, as the decoder times frames). `*width` x `*height` is their size.
inline std::map<int64_t, std::vector<uint8_t>> DecodedPicturesRgba(const std::string& path,
                                                                   int rotation, int* width,
                                                                   int* height) {
  std::map<int64_t, std::vector<uint8_t>> pictures;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) != 0) return pictures;
  FormatContextPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return pictures;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return pictures;
  const AVStream* stream = input->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(context.get(), stream->codecpar);
  if (avcodec_open2(context.get(), codec, nullptr) != 0) return pictures;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  FramePtr yuv(av_frame_alloc());
  SwsContextPtr scaler;
  auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      const int w = frame->width, h = frame->height;
      scaler.reset(sws_getCachedContext(
          scaler.release(), w, h, static_cast<AVPixelFormat>(frame->format), w, h,
          AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
      av_frame_unref(yuv.get());
      yuv->format = AV_PIX_FMT_YUV420P;
      yuv->width = w;
      yuv->height = h;
      if (!scaler || av_frame_get_buffer(yuv.get(), 0) < 0) return;
      sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, yuv->data, yuv->linesize);
      std::vector<uint8_t> rgba(size_t{4} * w * h);
      libyuv::H420ToABGR(yuv->data[0], yuv->linesize[0], yuv->data[1], yuv->linesize[1],
                         yuv->data[2], yuv->linesize[2], rgba.data(), w * 4, w, h);
      const bool swap = rotation == 90 || rotation == 270;
      *width = swap ? h : w;
      *height = swap ? w : h;
      if (rotation != 0) {
        std::vector<uint8_t> rotated(rgba.size());
        libyuv::ARGBRotate(rgba.data(), w * 4, rotated.data(), *width * 4, w, h,
                           static_cast<libyuv::RotationMode>(rotation));
        rgba.swap(rotated);
      }
      const int64_t ms = av_rescale_q_rnd(frame->best_effort_timestamp, stream->time_base,
                                          AVRational{1, 1000}, AV_ROUND_DOWN);
      pictures[ms] = std::move(rgba);
    }
  };
  while (av_read_frame(input.get(), packet.get()) == 0) {
    if (packet->stream_index == index) avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    drain();
  }
  avcodec_send_packet(context.get(), nullptr);
  drain();
  return pictures;
}

// Mean absolute difference per channel; huge for pictures of different sizes. The converter
// filters chroma bilinearly where libyuv repeats it, so a texture of a picture comes close to
// its libyuv conversion without equalling it.
inline double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

}  // namespace orvel_test
