// Hardware decoding on lavapipe: every way hardware cannot be had decodes in software; uploaded
// frames reach the consumer as shared textures that show the picture; a decode error of the
// hardware decoder switches to software once; Release while the pre-check waits; the converters
// keep their device until they end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "core/trace_log.h"
#include "decoder_harness.h"
#include "engine/decoder/decoder.h"
#include "engine/decoder/hardware_video_decoder.h"
#include "gpu/shared_texture_import.h"
#include "player_host.h"
#include "support/av_log_capture.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "support/texture_pictures.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

// Reaches the hardware set-up that the video decode thread of a decoder, made but not started,
// would make.
class DecoderHardwareTestPeer {
 public:
  explicit DecoderHardwareTestPeer(IDecoder* decoder)
      : hardware_(static_cast<Decoder*>(decoder)->hardware_, decoder) {}
  int InitD3D11va(const AVCodec* codec, AVCodecContext* context) {
    return hardware_.InitD3D11va(codec, context);
  }
  int InitDxva2(const AVCodec* codec, AVCodecContext* context) {
    return hardware_.InitDxva2(codec, context);
  }
  AVBufferRef* device() const { return hardware_.device_.get(); }
  bool has_nv_render() const { return hardware_.nv_render_ != nullptr; }
  bool has_dxva2_render() const { return hardware_.dxva2_render_ != nullptr; }
  // What the fall-back does to the device first: the decoder's own reference goes.
  void DropDevice() { hardware_.device_.reset(); }
  void ReleaseHardwareDecoder() { hardware_.Release(); }

 private:
  HardwareVideoDecoder hardware_;
};

namespace {

using decoder_test::DecoderRun;
using orvel_test::DecodedPicturesRgba;
using orvel_test::KeptVulkanDevice;
using orvel_test::LogCapture;
using orvel_test::MeanDifference;
using orvel_test::MediaPath;
using orvel_test::ScopedEnv;

std::string HardConfig(int adapter) {
  return "{\"init_status\":\"{\\\"hard_decode\\\":1,\\\"adapter_index\\\":" +
         std::to_string(adapter) + "}\"}";
}

// The threads of this process named `name`. FFmpeg's own threads take the name of the thread
// that made them.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string line;
      if (std::getline(comm, line) && line == name) ++count;
    }
    closedir(dir);
  }
  return count;
}

int CpuCount() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

// The decoder's open, in a process of its own: the environment given, a clip decoded with
// hardware decoding asked for on adapter args[0]; args[1] is ORVEL_HW_FRAMES ("" for none) and
// args[2] VK_DRIVER_FILES ("" for the machine's). 0 when every frame came in software after the
// pre-check failed with -2, on the frame threads of a decoder without hardware decoding.
ORVEL_CHILD_ROLE(DecodeWithHardwareAsked) {
  if (args.size() != 3) return 100;
  if (!args[1].empty()) setenv("ORVEL_HW_FRAMES", args[1].c_str(), 1);
  if (!args[2].empty()) setenv("VK_DRIVER_FILES", args[2].c_str(), 1);
  if (args[2].empty()) KeptVulkanDevice();
  LogCapture log;
  int result = 0;
  {
    DecoderRun run(MediaPath("clip.mp4"), HardConfig(std::stoi(args[0])));
    if (!run.WaitNotify("onPlayPrepare") ||
        !orvel_test::WaitFor([&] { return run.Frames().size() >= 25; })) {
      result = 1;
    }
    for (const auto& frame : run.Frames()) {
      if (frame.type != VIDEOBUFFER_TYPE_YUV420P) result = 2;
    }
    if (run.CountNotify("onPlayFailed") != 0) result = 3;
    for (const auto& note : run.Notes()) {
      if (decoder_test::HasType(note.text, "onPlayPrepare") &&
          decoder_test::NumberIn(note.text, "code") != 0) {
        result = 4;
      }
    }
    // A file's software decoder has FFmpeg's choice of frame threads, hard_decode or not.
    if (result == 0 && CpuCount() > 1 && ThreadsNamed("video-decode") < 2) result = 7;
  }
  fprintf(stderr, "%s", LogCapture::Text().c_str());
  if (result != 0) return result;
  if (!LogCapture::Has("test d3d11 hw failed ret--2")) return 5;
  if (!LogCapture::Has("avcodec open soft ret-0") || LogCapture::Has("avcodec open hw")) return 6;
  return 0;
}

TEST(DecoderHardwareTest, EveryFailedPreCheckDecodesInSoftware) {
  const struct {
    const char* name;
    const char* adapter;
    const char* frames;
    const char* driver_files;
  } cases[] = {
      {"vaapi by default: no dma-buf import on lavapipe", "0", "", ""},
      {"vaapi asked for", "0", "vaapi", ""},
      {"no adapter (an index that names none): only hardware devices count", "-1", "vulkan-upload",
       ""},
      {"adapter 1 of one", "1", "vulkan-upload", ""},
      {"no Vulkan driver", "0", "vulkan-upload", "/nonexistent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvel_test::ChildProcess child;
    ASSERT_TRUE(child.Start("DecodeWithHardwareAsked", {c.adapter, c.frames, c.driver_files}));
    int code = -1;
    ASSERT_TRUE(child.Wait(120000, &code));
    EXPECT_EQ(code, 0);
  }
}

class DecoderHardwareInitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { KeptVulkanDevice(); }
};

// The set-up of each path on its own (the pre-check would stop the failing ones first): its
// codes, what it holds afterwards, and that the converter keeps the device while it lives.
TEST_F(DecoderHardwareInitTest, PathsGiveTheirCodes) {
  const struct {
    const char* name;
    const char* frames;
    int adapter;
    AVCodecID codec;
    bool dxva2;
    int result;
    const char* log;  // a line the failure leaves, or null
  } cases[] = {
      {"vaapi: no VA driver", "vaapi", 0, AV_CODEC_ID_H264, false, -2, "vaapi device"},
      {"vaapi: a codec without a VAAPI decoder", "vaapi", 0, AV_CODEC_ID_FFV1, false, -1, nullptr},
      {"dxva2 on vaapi: no VA driver", "vaapi", 0, AV_CODEC_ID_H264, true, -4, "vaapi device"},
      {"dxva2 on vaapi: no configuration", "vaapi", 0, AV_CODEC_ID_FFV1, true, -3, nullptr},
      {"upload: adapter 1 is no device", "vulkan-upload", 1, AV_CODEC_ID_H264, false, -2,
       "vulkan device 1 not created: -19"},
      {"dxva2 upload: adapter 1", "vulkan-upload", 1, AV_CODEC_ID_H264, true, -4,
       "vulkan device 1 not created: -19"},
      {"upload on device 0", "vulkan-upload", 0, AV_CODEC_ID_H264, false, 0, nullptr},
      {"dxva2 upload on device 0, any codec", "vulkan-upload", 0, AV_CODEC_ID_FFV1, true, 0,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv frames("ORVEL_HW_FRAMES", c.frames);
    LogCapture log;
    IDecoder* decoder = CreateDecoder("x", HardConfig(c.adapter).c_str());
    DecoderHardwareTestPeer peer(decoder);
    const AVCodec* codec = avcodec_find_decoder(c.codec);
    ASSERT_NE(codec, nullptr);
    CodecContextPtr context(avcodec_alloc_context3(nullptr));
    const int result =
        c.dxva2 ? peer.InitDxva2(codec, context.get()) : peer.InitD3D11va(codec, context.get());
    EXPECT_EQ(result, c.result) << LogCapture::Text();
    if (c.log != nullptr) {
      EXPECT_TRUE(LogCapture::Has(c.log)) << LogCapture::Text();
    }
    if (result != 0) {
      EXPECT_EQ(peer.device(), nullptr);
      EXPECT_FALSE(peer.has_nv_render() || peer.has_dxva2_render());
    } else {
      ASSERT_NE(peer.device(), nullptr);
      EXPECT_EQ(peer.has_dxva2_render(), c.dxva2);
      EXPECT_EQ(peer.has_nv_render(), !c.dxva2);
      // With the decoder's own reference gone (as the fall-back drops it), the converter still
      // holds the device; once the converter ends, only ours is left.
      BufferRefPtr ours(av_buffer_ref(peer.device()));
      peer.DropDevice();
      EXPECT_GT(av_buffer_get_ref_count(ours.get()), 1);
      peer.ReleaseHardwareDecoder();
      EXPECT_EQ(av_buffer_get_ref_count(ours.get()), 1);
    }
    decoder->Release();
  }
}

// On VAAPI both paths ask the decoder for VAAPI surfaces, the one hardware format it offers;
// offered none, they take none, and the frame's decode fails into the fall-back.
TEST_F(DecoderHardwareInitTest, BothPathsAskForVaapiSurfaces) {
  ScopedEnv frames("ORVEL_HW_FRAMES", "vaapi");
  const AVPixelFormat vaapi_offer[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  const AVPixelFormat software_offer[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NONE};
  for (const bool dxva2 : {false, true}) {
    SCOPED_TRACE(dxva2 ? "dxva2" : "d3d11va");
    IDecoder* decoder = CreateDecoder("x", HardConfig(0).c_str());
    DecoderHardwareTestPeer peer(decoder);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(codec, nullptr);
    CodecContextPtr context(avcodec_alloc_context3(nullptr));
    // No VA driver here: the device is not made, but the callback is in place by then.
    dxva2 ? peer.InitDxva2(codec, context.get()) : peer.InitD3D11va(codec, context.get());
    ASSERT_NE(context->get_format, avcodec_default_get_format);
    EXPECT_EQ(context->get_format(context.get(), vaapi_offer), AV_PIX_FMT_VAAPI);
    EXPECT_EQ(context->get_format(context.get(), software_offer), AV_PIX_FMT_NONE);
    decoder->Release();
  }
}

TEST_F(DecoderHardwareInitTest, TheDecoderLineShowsBothPathsAllowed) {
  orvel_test::TempFolder folder;
  const std::string path = folder.Path("decoder.log");
  TraceOpen(MultiByteToWide(CP_UTF8, path), 0, "1");
  CreateDecoder("x", HardConfig(0).c_str())->Release();
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("Decoder new ") == std::string::npos) {
    GTEST_SKIP() << "the trace log was opened elsewhere in this process";
  }
  EXPECT_NE(text.find("hardDecode-1 d3d11va-1 dxva2-1 device-0"), std::string::npos) << text;
}

class DecoderUploadTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { KeptVulkanDevice(); }
  ScopedEnv frames_{"ORVEL_HW_FRAMES", "vulkan-upload"};
};

// Every frame is a texture of the picture's (rotated) size whose import shows the picture FFmpeg
// decodes at that time; the textures of one size form a ring of 7.
TEST_P(DecoderUploadTest, FramesAreTexturesThatShowThePicture) {
  const std::string clip = MediaPath(GetParam());
  // The rotated clip's display matrix turns it a quarter anticlockwise: 270 clockwise.
  const int rotation = std::string(GetParam()).find("rotated") != std::string::npos ? 270 : 0;
  int width = 0, height = 0;
  const auto reference = DecodedPicturesRgba(clip, rotation, &width, &height);
  ASSERT_FALSE(reference.empty());

  LogCapture log;
  IDecoder* decoder = CreateDecoder(clip.c_str(), HardConfig(0).c_str());
  decoder->Init();
  SharedTextureImport import(KeptVulkanDevice());
  std::vector<int64_t> times;
  std::set<uint64_t> generations;
  std::set<uint64_t> handles;
  bool completed = false;
  const long long deadline = orvel_test::MonotonicMs() + 60000;
  while (!(completed && times.size() >= reference.size()) && orvel_test::MonotonicMs() < deadline) {
    IDecoderStringBuffer* note = nullptr;
    decoder->GetNotify(&note);
    if (note != nullptr) {
      completed = completed || decoder_test::HasType(note->GetText(), "videoDecodeCompleted");
      note->Release();
    }
    IDecoderVideoBuffer* frame = nullptr;
    if (decoder->GetVideoBuffer(&frame) == nullptr) {
      usleep(2000);
      continue;
    }
    SCOPED_TRACE("frame at " + std::to_string(frame->GetPts()));
    times.push_back(frame->GetPts());
    EXPECT_EQ(frame->GetType(), VIDEOBUFFER_TYPE_TEXTURE);
    EXPECT_EQ(frame->GetWidth(), static_cast<uint32_t>(width));
    EXPECT_EQ(frame->GetHeight(), static_cast<uint32_t>(height));
    const SharedTextureDesc* desc = frame->GetSharedTextureDesc();
    if (frame->GetType() == VIDEOBUFFER_TYPE_TEXTURE && desc != nullptr) {
      EXPECT_GE(frame->GetSharedHandle(), 3u);
      EXPECT_EQ(desc->tag, SHARED_TEXTURE_TAG);
      EXPECT_EQ(desc->pid, static_cast<uint32_t>(getpid()));
      generations.insert(desc->generation);
      handles.insert(frame->GetSharedHandle());
      std::vector<uint8_t> rgba;
      EXPECT_EQ(import.Open(frame->GetSharedHandle(), frame->GetWidth(), frame->GetHeight(), *desc),
                0);
      EXPECT_EQ(import.ReadPixels(&rgba), 0);
      const auto picture = reference.find(frame->GetPts());
      if (picture != reference.end()) {
        EXPECT_LT(MeanDifference(rgba, picture->second), 3.0);
      } else {
        ADD_FAILURE() << "no picture at that time";
      }
    } else {
      ADD_FAILURE() << "a frame without a texture";
    }
    decoder->ReleaseVideoBuffer(frame);
  }
  decoder->Release();
  EXPECT_TRUE(completed);
  EXPECT_EQ(times.size(), reference.size());
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_EQ(generations.size(), 7u);
  EXPECT_LE(handles.size(), 7u);
  EXPECT_TRUE(LogCapture::Has("avcodec open hw ret-0")) << LogCapture::Text();
  EXPECT_FALSE(LogCapture::Has("avcodec open soft"));
}

INSTANTIATE_TEST_SUITE_P(Clips, DecoderUploadTest,
                         ::testing::Values("clip.mp4", "rotated_444.mp4", "odd_size.mkv"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// The byte offsets of the video packets of a clip, in order.
std::vector<long long> VideoPacketPositions(const std::string& clip) {
  std::istringstream lines(orvel_test::CommandOutput(
      "ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + clip + "'"));
  std::vector<long long> positions;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) positions.push_back(std::stoll(line));
  }
  return positions;
}

// The times (ms) of the video frames of a clip, in presentation order.
std::vector<int64_t> VideoFrameTimes(const std::string& clip) {
  std::istringstream lines(orvel_test::CommandOutput(
      "ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time -of "
      "csv=p=0 '" +
      clip + "'"));
  std::vector<int64_t> times;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) times.push_back(std::llround(std::stod(line) * 1000));
  }
  return times;
}

// The times of frames taken, in the order taken.
template <typename Frame>
std::vector<int64_t> TimesOf(const std::vector<Frame>& frames) {
  std::vector<int64_t> times;
  times.reserve(frames.size());
  for (const auto& frame : frames) times.push_back(frame.pts);
  return times;
}

// A packet whose NAL size says more than the packet holds makes the decoder refuse it: the
// hardware decoder's first error switches to software for good, which takes over from the key
// frame before it, so that only the bad packets' pictures are lost; the second error is one of
// the software decoder, which drops that packet and goes on.
TEST_F(DecoderHardwareInitTest, CorruptPacketSwitchesToSoftwareOnce) {
  orvel_test::TempFolder folder;
  const std::string clip = folder.Path("corrupt.mp4");
  {
    std::ifstream in(MediaPath("video_only.mp4"), std::ios::binary);
    std::ofstream(clip, std::ios::binary) << in.rdbuf();
  }
  const std::vector<long long> positions = VideoPacketPositions(clip);
  ASSERT_GE(positions.size(), 80u);
  {
    std::fstream file(clip, std::ios::binary | std::ios::in | std::ios::out);
    for (const size_t packet : {40u, 70u}) {
      file.seekp(positions[packet]);
      file.write("\x7f\xff\xff\xff", 4);
    }
  }
  const std::vector<int64_t> times = VideoFrameTimes(MediaPath("video_only.mp4"));
  ScopedEnv upload("ORVEL_HW_FRAMES", "vulkan-upload");
  LogCapture log;
  DecoderRun run(clip, HardConfig(0));
  ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted", 1, 60000));
  ASSERT_TRUE(orvel_test::WaitFor([&] { return run.Frames().size() >= times.size() - 2; }))
      << run.Frames().size() << " frames\n"
      << LogCapture::Text();
  run.Release();
  const auto frames = run.Frames();
  // Each picture once, in order: every one but those of the two bad packets.
  const std::vector<int64_t> shown = TimesOf(frames);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());
  EXPECT_TRUE(std::includes(times.begin(), times.end(), shown.begin(), shown.end()));
  EXPECT_GE(shown.size(), times.size() - 2);
  size_t textures = 0;
  while (textures < frames.size() && frames[textures].type == VIDEOBUFFER_TYPE_TEXTURE) {
    ++textures;
  }
  // The frames before the first bad packet are textures, every one after the switch is not.
  EXPECT_GE(textures, 35u);
  EXPECT_LE(textures, 40u);
  for (size_t i = textures; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].type, VIDEOBUFFER_TYPE_YUV420P) << "frame " << i;
  }
  EXPECT_EQ(run.CountNotify("onPlayFailed"), 0);
  const std::string text = LogCapture::Text();
  const size_t soft = text.find("avcodec open soft ret-0");
  EXPECT_NE(soft, std::string::npos) << text;
  EXPECT_EQ(text.find("avcodec open soft", soft + 1), std::string::npos) << "switched twice";
}

// The packets a software decoder takes over are the hardware decoder's as they were: the empty
// packet that drains the decoder at the end of the input stays one, so a fall-back among the last
// frames still gives them all out.
TEST(DecoderHardwareTest, TakenOverPacketsKeepTheDrain) {
  HardwareVideoDecoder hardware(HardwareVideoDecoder::Settings{}, nullptr);
  PacketPtr key(av_packet_alloc());
  ASSERT_EQ(av_new_packet(key.get(), 16), 0);
  key->flags |= AV_PKT_FLAG_KEY;
  hardware.KeepForSoftware(*key);
  PacketPtr drain(av_packet_alloc());
  hardware.KeepForSoftware(*drain);
  hardware.FallBack(nullptr, 0, "test");

  PacketPtr taken;
  uint32_t flags = 0;
  ASSERT_TRUE(hardware.NextTakenOver(&taken, &flags));
  EXPECT_EQ(taken->size, 16);
  ASSERT_TRUE(hardware.NextTakenOver(&taken, &flags));
  // What a decoder takes as the drain: no data at all (data with size 0 it refuses).
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  ASSERT_NE(codec, nullptr);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  ASSERT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
  EXPECT_EQ(avcodec_send_packet(context.get(), taken.get()), 0);
  EXPECT_FALSE(hardware.NextTakenOver(&taken, &flags));
}

// A picture wider than the device allows never becomes a texture: its frame switches to software
// once, is decoded again there, and every picture is shown in order, with progress and then the
// completion, as without hardware decoding.
TEST_F(DecoderHardwareInitTest, FramesThatCannotBeTexturesSwitchToSoftwareOnce) {
  orvel_test::TempFolder folder;
  // Wider than lavapipe's largest image (16384); H.263 pictures depend on those before them
  // back to each key frame.
  const std::string clip = folder.Path("wide.flv");
  orvel_test::CommandOutput(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=16400x16:r=25:d=1 -c:v flv1 -g "
      "10 '" +
      clip + "' 2>&1");
  const std::vector<int64_t> times = VideoFrameTimes(clip);
  ASSERT_EQ(times.size(), 25u);

  ScopedEnv upload("ORVEL_HW_FRAMES", "vulkan-upload");
  {
    LogCapture log;
    DecoderRun run(clip, HardConfig(0));
    ASSERT_TRUE(run.WaitNotify("videoDecodeCompleted", 1, 60000)) << LogCapture::Text();
    ASSERT_TRUE(orvel_test::WaitFor([&] { return run.Frames().size() >= times.size(); }))
        << run.Frames().size() << " frames\n"
        << LogCapture::Text();
    run.Release();
    const auto frames = run.Frames();
    for (const auto& frame : frames) {
      EXPECT_EQ(frame.type, VIDEOBUFFER_TYPE_YUV420P) << "frame at " << frame.pts;
    }
    EXPECT_EQ(TimesOf(frames), times);
    const std::string text = LogCapture::Text();
    const size_t hard = text.find("avcodec open hw ret-0");
    const size_t soft = text.find("avcodec open soft ret-0");
    EXPECT_NE(hard, std::string::npos) << text;
    EXPECT_NE(soft, std::string::npos) << text;
    EXPECT_EQ(text.find("avcodec open soft", soft + 1), std::string::npos) << "switched twice";
  }
  // A host sees pictures and progress, then the completion (a host that falls behind may miss a
  // picture, and the last may come after the completion).
  player_test::PlayerHost::Options options;
  options.config = HardConfig(0);
  player_test::PlayerHost host(clip, options);
  ASSERT_TRUE(host.WaitForNotify("onPlayCompleted", 1, 60000));
  const std::vector<int64_t> shown = TimesOf(host.Frames());
  EXPECT_FALSE(shown.empty());
  EXPECT_TRUE(std::includes(times.begin(), times.end(), shown.begin(), shown.end()));
  EXPECT_GT(host.Count("onPlayProgress"), 0);
}

// Started with a driver whose first call sleeps 4 s (args[0], its manifest): Release while the
// pre-check waits ends the decoder without a report and without opening any decoder; the
// pre-check's worker ends alone later.
ORVEL_CHILD_ROLE(ReleaseDuringThePreCheck) {
  if (args.size() != 1) return 100;
  setenv("VK_DRIVER_FILES", args[0].c_str(), 1);
  setenv("ORVEL_HW_FRAMES", "vulkan-upload", 1);
  LogCapture log;
  int prepared = 0;
  {
    DecoderRun run(MediaPath("clip.mp4"), HardConfig(0));
    if (!orvel_test::WaitFor([] { return LogCapture::Has("wait d3d11va_precheck_thread(tid="); },
                             30000)) {
      return 1;
    }
    run.Release();
    prepared = run.CountNotify("onPlayPrepare");
  }
  const bool worker_ended =
      orvel_test::WaitFor([] { return LogCapture::Has("inner end, ret="); }, 30000);
  fprintf(stderr, "%s", LogCapture::Text().c_str());
  if (prepared != 0) return 2;
  if (LogCapture::Has("avcodec open") || LogCapture::Has("init d3d11 hw")) return 3;
  if (!LogCapture::Has("test d3d11 hw failed ret--3")) return 4;
  return worker_ended ? 0 : 6;
}

TEST(DecoderHardwareTest, ReleaseDuringThePreCheck) {
  orvel_test::TempFolder folder;
  const std::string manifest = folder.Path("hanging_icd.json");
  std::ofstream(manifest) << "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \""
                          << ORVEL_FAKE_ICD_PATH << "\", \"api_version\": \"1.2.0\"}}\n";
  orvel_test::ChildProcess child;
  ASSERT_TRUE(child.Start("ReleaseDuringThePreCheck", {manifest}));
  int code = -1;
  ASSERT_TRUE(child.Wait(60000, &code));
  EXPECT_EQ(code, 0);
}

}  // namespace
