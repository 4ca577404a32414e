// The product library as a host program uses it: dlopen'd from the build tree, driven only through
// its exports. What it exports; pixels on real clips against libyuv's conversion of the same
// decoded frames; the callback rate at double and triple speed; the default settings and no trace
// file; Close from every state, operations from several threads, delete without close.
#include "product_library.h"

#include <gtest/gtest.h>
#include <libyuv.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gpu/ffmpeg_ptr.h"
#include "gpu/shared_texture_import.h"
#include "orvel/decoder.h"
#include "orvel/player.h"
#include "orvel/video_player.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_support.h"
#include "support/texture_pictures.h"

namespace {

using orvel_test::MediaPath;
using orvel_test::WaitFor;

// Generous: the machine may be busy, and the sanitizers slow everything down.
constexpr int kPlayTimeoutMs = 60000;

using Library = orvel_test::ProductLibrary;

uint64_t Fnv1a(const uint8_t* bytes, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

struct Picture {
  int width = 0, height = 0;
  uint64_t hash = 0;
  bool operator==(const Picture& other) const {
    return width == other.width && height == other.height && hash == other.hash;
  }
};

// Every video frame FFmpeg decodes from `path`, as libyuv's I420ToARGB makes it, in order.
std::vector<Picture> ReferencePictures(const std::string& path) {
  std::vector<Picture> pictures;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return pictures;
  FormatContextPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return pictures;
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0) return pictures;
  CodecContextPtr context(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(context.get(), input->streams[stream]->codecpar);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return pictures;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  std::vector<uint8_t> argb;
  auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
      argb.resize(size_t(frame->width) * frame->height * 4);
      libyuv::I420ToARGB(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                         frame->data[2], frame->linesize[2], argb.data(), frame->width * 4,
                         frame->width, frame->height);
      pictures.push_back({frame->width, frame->height, Fnv1a(argb.data(), argb.size())});
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream) avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    drain();
  }
  avcodec_send_packet(context.get(), nullptr);
  drain();
  return pictures;
}

struct FrameSeen {
  Picture picture;
  int stride = 0;
  int hardware = 0;
  int64_t at_ms = 0;
};

// A C++ host of the library: makes a player with its callbacks and records what they receive.
class FacadeHost {
 public:
  explicit FacadeHost(const std::string& url, const char* config = "{}",
                      const Library& library = Library::Built())
      : library_(library) {
    player_ = library_.create(url.c_str(), 0, config, OnFrame, OnNotify, OnAudio, this);
  }
  ~FacadeHost() { Delete(); }

  IVideoPlayer* player() { return player_; }
  // Called inside the frame callback with each HardwareFrameBlock, while it is the host's to read.
  void OnBlock(std::function<void(const uint8_t* block)> on_block) {
    on_block_ = std::move(on_block);
  }

  void Delete() {
    if (player_ == nullptr) return;
    player_->Close();
    library_.destroy(player_);
    player_ = nullptr;
    // What the callbacks owe, checked for every playback.
    EXPECT_EQ(audio_calls_, 0) << "the audio callback is never called";
    EXPECT_EQ(overlaps_, 0) << "callbacks ran at once";
    EXPECT_EQ(foreign_threads_, 0) << "a callback ran on a thread not named sdk-video";
  }
  // Deletes without closing first; the library must close it.
  void DeleteOnly() {
    library_.destroy(player_);
    player_ = nullptr;
  }

  std::vector<FrameSeen> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  int Count(const std::string& type) {
    const std::string key = "\"type\":\"" + type + "\"";
    int n = 0;
    for (const std::string& text : Texts()) n += text.find(key) != std::string::npos;
    return n;
  }
  bool WaitNotify(const std::string& type, int timeout_ms = kPlayTimeoutMs) {
    return WaitFor([&] { return Count(type) > 0; }, timeout_ms);
  }

 private:
  // Runs around each callback: never two at once, always on the facade's video thread.
  void Enter() {
    if (inside_.fetch_add(1) != 0) ++overlaps_;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    if (strcmp(name, "sdk-video") != 0) ++foreign_threads_;
  }
  void Leave() { inside_.fetch_sub(1); }

  static int OnFrame(void* user, const uint8_t* buffer, int width, int height, int stride,
                     int hardware) {
    auto* self = static_cast<FacadeHost*>(user);
    self->Enter();
    FrameSeen seen;
    seen.picture = {width, height, Fnv1a(buffer, size_t(stride) * height)};
    seen.stride = stride;
    seen.hardware = hardware;
    seen.at_ms = orvel_test::MonotonicMs();
    if (hardware != 0 && self->on_block_) self->on_block_(buffer);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->frames_.push_back(seen);
    }
    self->Leave();
    return 0;
  }
  static int OnNotify(void* user, const char* json) {
    auto* self = static_cast<FacadeHost*>(user);
    self->Enter();
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->texts_.push_back(json);
    }
    self->Leave();
    return 0;
  }
  static int OnAudio(void* user, const uint8_t*, int, int, int, int) {
    ++static_cast<FacadeHost*>(user)->audio_calls_;
    return 0;
  }

  const Library library_;
  IVideoPlayer* player_ = nullptr;
  std::function<void(const uint8_t*)> on_block_;
  std::mutex mutex_;
  std::vector<FrameSeen> frames_;
  std::vector<std::string> texts_;
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<int> foreign_threads_{0};
  std::atomic<int> audio_calls_{0};
};

TEST(ProductLibraryTest, ExportsExactlyTheEntryPoints) {
  const std::string command = std::string("nm -D --defined-only ") + ORVEL_PRODUCT_LIBRARY;
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (fgets(line, sizeof(line), nm) != nullptr) {
    char address[64], type[8], name[4000];
    if (sscanf(line, "%63s %7s %3999s", address, type, name) == 3) names.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  // Nothing of ours, of FFmpeg, cJSON, libyuv or the C++ library besides the seven.
  EXPECT_EQ(names,
            (std::set<std::string>{"CreateOrvelVideoPlayerApp", "CreateDecoder", "CreatePlayer",
                                   "CreateSDKVideoPlayer", "DeleteSDKVideoPlayer",
                                   "ReleaseOrvelVideoPlayerApp", "StartApp"}));
  const Library& library = Library::Built();
  EXPECT_NE(library.create, nullptr);
  EXPECT_NE(library.destroy, nullptr);
  EXPECT_NE(library.create_player, nullptr);
  EXPECT_NE(library.create_decoder, nullptr);
}

TEST(ProductLibraryTest, FramesAreLibyuvPixelsOfTheDecodedFrames) {
  struct Case {
    const char* clip;
    std::vector<int> widths;  // the sizes shown, in order
  };
  const Case cases[] = {
      {"clip.mp4", {320}},
      {"odd_size.mkv", {321}},         // odd sizes: chroma rounded up
      {"size_change.ts", {320, 160}},  // the size changes mid-stream
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::vector<Picture> reference = ReferencePictures(MediaPath(c.clip));
    ASSERT_FALSE(reference.empty());
    FacadeHost host(MediaPath(c.clip));
    host.player()->Play();
    ASSERT_TRUE(host.WaitNotify("onPlayCompleted"));
    const std::vector<FrameSeen> frames = host.Frames();
    // Each frame shown is one FFmpeg decoded, in order; a busy host may miss some, but not most.
    size_t next = 0;
    std::vector<int> widths;
    for (const FrameSeen& seen : frames) {
      EXPECT_EQ(seen.hardware, 0);
      EXPECT_EQ(seen.stride, seen.picture.width * 4);
      if (widths.empty() || widths.back() != seen.picture.width) {
        widths.push_back(seen.picture.width);
      }
      const auto match = std::find(reference.begin() + next, reference.end(), seen.picture);
      ASSERT_NE(match, reference.end())
          << "frame " << &seen - frames.data() << " (" << seen.picture.width << "x"
          << seen.picture.height << ") is no later decoded frame";
      next = match - reference.begin() + 1;
    }
    EXPECT_GE(frames.size() * 2, reference.size());
    EXPECT_EQ(widths, c.widths);
    EXPECT_EQ(host.Texts().front().rfind("{\"type\":\"onPlayPrepare\",\"code\":0", 0), 0u);
  }
}

// Hardware decoding with uploaded frames: every frame reaches the host as a whole block of
// 40,000 bytes whose texture, imported as the block describes, shows the clip's pictures in order.
TEST(ProductLibraryTest, HardwareFramesAreBlocksWhoseTexturesShowThePictures) {
  int width = 0, height = 0;
  const auto reference = orvel_test::DecodedPicturesRgba(MediaPath("clip.mp4"), 0, &width, &height);
  ASSERT_FALSE(reference.empty());
  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& entry : reference) pictures.push_back(entry.second);

  orvel_test::ScopedEnv upload("ORVEL_HW_FRAMES", "vulkan-upload");
  SharedTextureImport import(orvel_test::KeptVulkanDevice());
  std::vector<std::vector<uint8_t>> textures;  // each block's, read while the callback ran
  std::vector<std::string> faults;
  {
    FacadeHost host(MediaPath("clip.mp4"), R"({"init_status":"{\"hard_decode\":1}"})");
    host.OnBlock([&](const uint8_t* bytes) {
      // As the player process does: the whole block, copied before the callback returns.
      std::vector<uint8_t> copy(bytes, bytes + HW_FRAME_BLOCK_BYTES);
      HardwareFrameBlock block;
      memcpy(&block, copy.data(), sizeof(block));
      if (block.tag != HW_FRAME_BLOCK_TAG || block.texture.tag != SHARED_TEXTURE_TAG ||
          block.texture.pid != static_cast<uint32_t>(getpid()) || block.shared_handle < 3 ||
          block.width != static_cast<uint32_t>(width) ||
          block.height != static_cast<uint32_t>(height)) {
        faults.push_back("block fields");
        return;
      }
      std::vector<uint8_t> rgba;
      if (import.Open(block.shared_handle, block.width, block.height, block.texture) != 0 ||
          import.ReadPixels(&rgba) != 0) {
        faults.push_back("import");
        return;
      }
      textures.push_back(std::move(rgba));
    });
    host.player()->Play();
    ASSERT_TRUE(host.WaitNotify("onPlayCompleted"));
    for (const FrameSeen& seen : host.Frames()) {
      EXPECT_EQ(seen.hardware, 1);
      EXPECT_EQ(seen.picture.width, HW_FRAME_BLOCK_WIDTH);
      EXPECT_EQ(seen.picture.height, HW_FRAME_BLOCK_HEIGHT);
      EXPECT_EQ(seen.stride, HW_FRAME_BLOCK_WIDTH * 4);
    }
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " blocks, the first: " << faults.front();
  // Each shows the closest of the pictures from the one before on (the flashes are all alike).
  std::vector<size_t> shown;
  for (const auto& rgba : textures) {
    size_t best = shown.empty() ? 0 : shown.back();
    double best_difference = 1e9;
    for (size_t i = best; i < pictures.size(); ++i) {
      const double difference = orvel_test::MeanDifference(rgba, pictures[i]);
      if (difference < best_difference) {
        best = i;
        best_difference = difference;
      }
    }
    EXPECT_LT(best_difference, 3.0) << "block " << shown.size();
    shown.push_back(best);
  }
  EXPECT_GE(shown.size() * 2, pictures.size());
  ASSERT_FALSE(shown.empty());
  EXPECT_GT(shown.back(), pictures.size() / 2);
}

// Above double speed the host gets at most a frame per 30 ms (about 33 a second); at double
// speed, every frame. The clip has 240 frames at 60 fps.
TEST(ProductLibraryTest, TripleSpeedShowsAbout33FramesASecondAndDoubleSpeedEveryFrame) {
  const int total = 240;
  int shown_at_triple = 0;
  for (const float speed : {3.0f, 2.0f}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    FacadeHost host(MediaPath("clip_60fps.mp4"));
    host.player()->SetSpeed(speed);
    const int64_t start = orvel_test::MonotonicMs();
    host.player()->Play();
    ASSERT_TRUE(host.WaitNotify("onPlayCompleted"));
    const std::vector<FrameSeen> frames = host.Frames();
    ASSERT_GE(frames.size(), 10u);
    if (speed > 2.0f) {
      shown_at_triple = static_cast<int>(frames.size());
      // Consecutive callbacks are at least 30 ms apart on the facade's clock: from before Play
      // to the last one there is room for no more.
      const int64_t span_ms = frames.back().at_ms - start;
      EXPECT_LE(static_cast<int64_t>(frames.size()), span_ms / 30 + 1);
      const double per_second = (frames.size() - 1) * 1000.0 /
                                std::max<int64_t>(1, frames.back().at_ms - frames[0].at_ms);
      EXPECT_GT(per_second, 15.0);
      EXPECT_LT(per_second, 34.0);
      EXPECT_LT(frames.size(), static_cast<size_t>(total / 2));
    } else {
      // 120 frames a second are each shown; a busy machine may make the player drop a few.
      EXPECT_GE(frames.size(), static_cast<size_t>(total * 9 / 10));
      EXPECT_GT(static_cast<int>(frames.size()), 3 * shown_at_triple);
    }
  }
}

// A host that uses only the facade's exports gets the default settings, whatever the
// configuration file beside the library says, and no trace file.
TEST(ProductLibraryTest, OnlyTheseExportsGiveDefaultSettingsAndNoTraceFile) {
  orvel_test::TempFolder folder;
  const std::string copy = folder.Path("OrvelVideoPlayer64.so");
  std::filesystem::copy_file(ORVEL_PRODUCT_LIBRARY, copy);
  FILE* conf = fopen(folder.Path("OrvelVideoPlayer.conf").c_str(), "w");
  ASSERT_NE(conf, nullptr);
  fputs("{\"AVLogLevel\": 48, \"TraceLevel\": 2, \"FpsStat\": 1}", conf);
  fclose(conf);
  const std::string data = folder.Path("data");
  const char* old_data = getenv("XDG_DATA_HOME");
  const std::string saved = old_data != nullptr ? old_data : "";
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  av_log_set_level(AV_LOG_QUIET);
  {
    FacadeHost host(MediaPath("short.mp4"), "{}", Library::Load(copy));
    host.player()->Play();
    ASSERT_TRUE(host.WaitNotify("onPlayCompleted"));
  }
  // The player set FFmpeg's level to the default, not the file's 48.
  EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
  EXPECT_FALSE(std::filesystem::exists(data));
  EXPECT_FALSE(std::filesystem::exists(copy + ".log"));

  if (old_data != nullptr) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// Close from every state returns with every thread of the playback joined, and nothing is
// called back after it.
TEST(ProductLibraryTest, CloseFromEveryStateJoinsEverything) {
  struct Case {
    const char* name;
    const char* clip;
    std::function<void(FacadeHost&)> reach;
  };
  const Case cases[] = {
      {"created, never played", "clip.mp4", [](FacadeHost&) {}},
      {"just played", "clip.mp4", [](FacadeHost& host) { host.player()->Play(); }},
      {"prepared", "clip.mp4",
       [](FacadeHost& host) {
         host.player()->Play();
         ASSERT_TRUE(host.WaitNotify("onPlayPrepare"));
         ASSERT_TRUE(WaitFor([&] { return host.FrameCount() > 3; }));
       }},
      {"paused", "clip.mp4",
       [](FacadeHost& host) {
         host.player()->Play();
         ASSERT_TRUE(WaitFor([&] { return host.FrameCount() > 3; }));
         host.player()->Pause();
         orvel_test::SleepMs(300);
       }},
      {"completed", "short.mp4",
       [](FacadeHost& host) {
         host.player()->Play();
         ASSERT_TRUE(host.WaitNotify("onPlayCompleted"));
       }},
      {"failed input", "garbage.bin",
       [](FacadeHost& host) {
         host.player()->Play();
         ASSERT_TRUE(host.WaitNotify("onPlayPrepare"));
         EXPECT_EQ(host.Count("onPlayCompleted"), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int threads_before = orvel_test::ThreadCount();
    FacadeHost host(MediaPath(c.clip));
    c.reach(host);
    host.player()->Close();
    const size_t frames = host.FrameCount();
    const size_t texts = host.Texts().size();
    // A joined thread may leave its /proc entry a moment later.
    EXPECT_TRUE(
        WaitFor([&] { return orvel_test::ThreadCount() == threads_before; }, kPlayTimeoutMs));
    host.player()->Close();  // again: returns at once
    orvel_test::SleepMs(50);
    EXPECT_EQ(host.FrameCount(), frames);
    EXPECT_EQ(host.Texts().size(), texts);
  }
}

TEST(ProductLibraryTest, DeleteWithoutCloseStopsEverything) {
  const int threads_before = orvel_test::ThreadCount();
  FacadeHost host(MediaPath("clip.mp4"));
  host.player()->Play();
  ASSERT_TRUE(WaitFor([&] { return host.FrameCount() > 3; }, kPlayTimeoutMs));
  host.DeleteOnly();
  EXPECT_TRUE(WaitFor([&] { return orvel_test::ThreadCount() == threads_before; }, kPlayTimeoutMs));
}

// Every operation from several threads at once, the closes among them, while the video thread
// plays and calls back (run under the sanitizers, this is what finds races and use after free).
TEST(ProductLibraryTest, OperationsFromSeveralThreadsAtOnce) {
  FacadeHost host(MediaPath("long.mp4"));
  IVideoPlayer* player = host.player();
  player->Play();
  ASSERT_TRUE(host.WaitNotify("onPlayPrepare"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        switch ((i + t) % 9) {
          case 0:
            player->Pause();
            break;
          case 1:
            player->Resume();
            break;
          case 2:
            player->Seek(((i * 7) % 10) / 10.0);
            break;
          case 3:
            player->SetVolume(0.5f);
            break;
          case 4:
            player->SetSpeed(i % 2 ? 1.0f : 2.5f);
            break;
          case 5:
            player->SetSubtitleTrackEnabled(i % 2 == 0);
            break;
          case 6:
            player->SetCallbackInterval(100);
            break;
          case 7:
            player->Invoke("Seek", "{\"value\":0.1,\"relativePosition\":1}");
            break;
          case 8:
            player->Invoke("SetLoopCount", "{\"loopCount\":2}");
            break;
        }
        orvel_test::SleepMs(1);
      }
    });
  }
  const size_t seen = host.FrameCount();
  EXPECT_TRUE(WaitFor([&] { return host.FrameCount() > seen + 20; }, kPlayTimeoutMs));
  // Two closes at once while the others go on queueing: both wait for the same thread.
  std::thread closer([&] { player->Close(); });
  player->Close();
  closer.join();
  orvel_test::SleepMs(20);
  stop = true;
  for (std::thread& caller : callers) caller.join();
}

TEST(ProductLibraryTest, NoPlayerWithoutAUrlAndNullCallbacksAreNotCalled) {
  const Library& library = Library::Built();
  EXPECT_EQ(library.create(nullptr, 0, "{}", nullptr, nullptr, nullptr, nullptr), nullptr);
  library.destroy(nullptr);
  IVideoPlayer* player = library.create(MediaPath("short.mp4").c_str(), 0, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  ASSERT_NE(player, nullptr);
  player->Play();
  orvel_test::SleepMs(500);
  player->Close();
  library.destroy(player);
}

}  // namespace
