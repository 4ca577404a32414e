// SDKVideoPlayer driving a test double behind IPlayer: the configuration document its Player gets,
// the commands and their order, the passes of the video thread, the frames as ARGB pixels or a
// HardwareFrameBlock, the callback limit above double speed, the refused operations and how it
// closes.
#include "host/sdk_video_player.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text_utils.h"
#include "core/trace_log.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

// A frame of the double: YUV420P planes with padded rows, a texture handle, or another type.
class FakeFrame final : public IDecoderVideoBuffer {
 public:
  static std::unique_ptr<FakeFrame> Yuv(uint32_t width, uint32_t height, uint8_t seed) {
    auto frame = std::make_unique<FakeFrame>(VIDEOBUFFER_TYPE_YUV420P, width, height);
    const uint32_t chroma_width = (width + 1) / 2, chroma_height = (height + 1) / 2;
    frame->strides_[0] = width + 7;
    frame->strides_[1] = frame->strides_[2] = chroma_width + 3;
    const uint32_t rows[3] = {height, chroma_height, chroma_height};
    for (int p = 0; p < 3; ++p) {
      frame->planes_[p].resize(size_t{frame->strides_[p]} * rows[p]);
      for (size_t i = 0; i < frame->planes_[p].size(); ++i) {
        frame->planes_[p][i] = static_cast<uint8_t>(seed + i * (p + 3) + (i >> 5));
      }
    }
    return frame;
  }
  static std::unique_ptr<FakeFrame> Texture(uint32_t width, uint32_t height, uint64_t handle) {
    auto frame = std::make_unique<FakeFrame>(VIDEOBUFFER_TYPE_TEXTURE, width, height);
    frame->handle_ = handle;
    // Every field its own value, so that a field out of place shows.
    SharedTextureDesc& desc = frame->desc_;
    desc.tag = SHARED_TEXTURE_TAG;
    desc.pid = 4242;
    desc.handle_type = SHARED_TEXTURE_HANDLE_OPAQUE_FD;
    desc.format = 37;
    desc.allocation_size = 1u << 20;
    desc.memory_type_index = 3;
    desc.usage = 0x1F;
    desc.release_layout = 1;
    for (int i = 0; i < 16; ++i) {
      desc.device_uuid[i] = static_cast<uint8_t>(i + 1);
      desc.driver_uuid[i] = static_cast<uint8_t>(0x80 + i);
    }
    desc.generation = handle ^ 0x5555;
    desc.frame_serial = width;
    return frame;
  }

  FakeFrame(uint32_t type, uint32_t width, uint32_t height)
      : type_(type), width_(width), height_(height) {}

  // The ARGB pixels libyuv makes of the planes.
  std::vector<uint8_t> Argb() {
    std::vector<uint8_t> argb(size_t{width_} * height_ * 4);
    libyuv::I420ToARGB(planes_[0].data(), static_cast<int>(strides_[0]), planes_[1].data(),
                       static_cast<int>(strides_[1]), planes_[2].data(),
                       static_cast<int>(strides_[2]), argb.data(), static_cast<int>(width_ * 4),
                       static_cast<int>(width_), static_cast<int>(height_));
    return argb;
  }

  uint32_t GetSerial() override { return 1; }
  uint32_t GetType() override { return type_; }
  uint32_t GetFlags() override { return 0; }
  uint32_t GetWidth() override { return width_; }
  uint32_t GetHeight() override { return height_; }
  void GetPlanes(uint8_t* planes[3], uint32_t strides[3], uint32_t* width, uint32_t* height,
                 uint32_t* reserved) override {
    for (int p = 0; p < 3; ++p) {
      planes[p] = planes_[p].data();
      strides[p] = strides_[p];
    }
    *width = width_;
    *height = height_;
    *reserved = 1;
  }
  void* GetSelf() override { return this; }
  uint64_t GetSharedHandle() override { return handle_; }
  int64_t GetPts() override { return 0; }
  const SharedTextureDesc* GetSharedTextureDesc() override {
    return type_ == VIDEOBUFFER_TYPE_TEXTURE ? &desc_ : nullptr;
  }
  const SharedTextureDesc& desc() const { return desc_; }

 private:
  uint32_t type_;
  uint32_t width_;
  uint32_t height_;
  uint64_t handle_ = 0;
  SharedTextureDesc desc_ = {};
  uint32_t strides_[3] = {0, 0, 0};
  std::vector<uint8_t> planes_[3];
};

class FakeText final : public IDecoderStringBuffer {
 public:
  explicit FakeText(std::string text) : text_(std::move(text)) {}
  const char* GetText() override { return text_.c_str(); }
  void Release() override { delete this; }

 private:
  ~FakeText() = default;
  std::string text_;
};

// The double behind IPlayer and the factory that hands it to the video thread. It hands out the
// frames and texts it was given (or, endless, one frame on every call) and records every other
// call as a line.
class FakeEngine final : public IPlayer, public PlayerFactory {
 public:
  // PlayerFactory
  IPlayer* Create(const char* url, const char* configJson) override {
    std::lock_guard<std::mutex> lock(mutex_);
    url_ = url;
    config_ = configJson;
    created_ = true;
    return this;
  }
  void SetLoopCount(IPlayer* /*player*/, int32_t count) override {
    Record("SetLoopCount " + std::to_string(count));
  }
  void Destroy(IPlayer* /*player*/) override { destroyed_ = true; }

  // IPlayer
  void GetVideoFrame(IDecoderVideoBuffer** out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *out = nullptr;
    if (endless_ != nullptr) {
      *out = endless_.get();
    } else if (!frames_.empty()) {
      *out = frames_.front().get();
      held_.push_back(std::move(frames_.front()));
      frames_.pop_front();
    }
    if (*out != nullptr) ++out_;
  }
  void ReleaseVideoFrame(IDecoderVideoBuffer* /*frame*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    --out_;
    ++released_;
  }
  void GetNotify(IDecoderStringBuffer** out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *out = nullptr;
    if (texts_.empty()) return;
    *out = new FakeText(texts_.front());
    texts_.pop_front();
  }
  void Pause() override { Record("Pause"); }
  void Resume() override { Record("Resume"); }
  void Seek(float position, bool precise, bool relativePosition) override {
    char line[96];
    snprintf(line, sizeof(line), "Seek %g precise=%d relative=%d", static_cast<double>(position),
             precise, relativePosition);
    Record(line);
  }
  void SetVolume(uint32_t percent) override { Record("SetVolume " + std::to_string(percent)); }
  void SetSpeed(uint32_t percent) override { Record("SetSpeed " + std::to_string(percent)); }
  void ShowSubtitle(bool show) override { Record("ShowSubtitle " + std::to_string(show)); }
  void SetProgressInterval(uint32_t milliseconds) override {
    Record("SetProgressInterval " + std::to_string(milliseconds));
  }
  void Release() override { Record("Release"); }

  // Priming and reading, from the test's thread.
  void AddFrame(std::unique_ptr<FakeFrame> frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(frame));
  }
  void SetEndless(std::unique_ptr<FakeFrame> frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    endless_ = std::move(frame);
  }
  void AddText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::string Config() {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
  }
  std::string Url() {
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
  }
  bool Created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
  }
  int FramesOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  int64_t FramesReleased() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }
  bool Destroyed() const { return destroyed_; }

 private:
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(line);
  }

  std::mutex mutex_;  // guards everything below but destroyed_
  std::string url_;
  std::string config_;
  bool created_ = false;
  std::deque<std::unique_ptr<FakeFrame>> frames_;
  std::vector<std::unique_ptr<FakeFrame>> held_;  // handed out, kept alive to the end
  std::unique_ptr<FakeFrame> endless_;
  std::deque<std::string> texts_;
  std::vector<std::string> calls_;
  int out_ = 0;  // frames handed out and not given back
  int64_t released_ = 0;
  std::atomic<bool> destroyed_{false};  // written by the video thread
};

// What the host's callbacks saw, in order: 'N' for a text, 'F' for a frame.
struct Callback {
  char kind = 0;
  std::string text;
  int width = 0, height = 0, stride = 0, hardware = 0;
  std::vector<uint8_t> bytes;  // the buffer, copied
  int frames_out = 0;          // frames the double had handed out and not got back
};

// The trace log of this test process, opened once, for the lines a case expects.
class TraceLog {
 public:
  static TraceLog& Get() {
    // The log stays open until the process ends; its folder goes with this object at exit, the
    // open file writing on into the removed file.
    static TraceLog log;
    return log;
  }
  // Whether this process's log is ours (it opens once per process).
  bool ours() const { return ours_; }
  size_t Size() { return Text().size(); }
  std::string TextSince(size_t offset) {
    const std::string text = Text();
    return offset < text.size() ? text.substr(offset) : "";
  }

 private:
  TraceLog() {
    path_ = folder_.Path("host-test.log");
    const std::u16string path = MultiByteToWide(CP_UTF8, path_);
    TraceOpen(path, 0, "host-test");
    ours_ = Text().empty() && (TraceWrite(TRACE_LEVEL_INFO, false, "host-test trace"), true) &&
            !Text().empty();
  }
  std::string Text() {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  orvel_test::TempFolder folder_;
  std::string path_;
  bool ours_ = false;
};

class SDKVideoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_start_ = TraceLog::Get().Size();
    g_traceLevel = TRACE_LEVEL_INFO;
  }
  void TearDown() override {
    if (player_ != nullptr) {
      player_->Close();
      DeleteSDKVideoPlayer(player_);
    }
  }

  SDKVideoPlayer* Make(const char* config = "{}") {
    player_ = new SDKVideoPlayer("fake://clip", config, OnFrame, OnNotify, this, engine());
    return player_;
  }

  FakeEngine& engine() { return *engine_; }

  // Closes and deletes the player; the double must have been destroyed by then. A new double
  // and no callbacks for the next player of the case.
  void CloseAndDelete() {
    player_->Close();
    EXPECT_TRUE(engine().Destroyed());
    DeleteSDKVideoPlayer(player_);
    player_ = nullptr;
  }
  void StartAgain() {
    engine_ = std::make_unique<FakeEngine>();
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.clear();
  }

  std::vector<Callback> Callbacks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
  }
  size_t CallbackCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_.size();
  }
  std::string Sequence() {
    std::string kinds;
    for (const Callback& c : Callbacks()) kinds += c.kind;
    return kinds;
  }

  // The trace lines written since the case began; empty when the log is not this suite's.
  bool TraceHas(const std::string& text) {
    return TraceLog::Get().TextSince(trace_start_).find(text) != std::string::npos;
  }
  bool TraceReadable() { return TraceLog::Get().ours(); }

  // Set by a case to run something inside the next callback.
  std::function<void()> in_frame_callback_;
  std::function<void()> in_notify_callback_;
  bool copy_frames_ = true;

  std::unique_ptr<FakeEngine> engine_ = std::make_unique<FakeEngine>();
  SDKVideoPlayer* player_ = nullptr;

 private:
  static int OnFrame(void* user, const uint8_t* buffer, int width, int height, int stride,
                     int hardware) {
    auto* self = static_cast<SDKVideoPlayerTest*>(user);
    Callback c;
    c.kind = 'F';
    c.width = width;
    c.height = height;
    c.stride = stride;
    c.hardware = hardware;
    if (self->copy_frames_) c.bytes.assign(buffer, buffer + size_t(stride) * height);
    c.frames_out = self->engine().FramesOut();
    self->Add(std::move(c), &self->in_frame_callback_);
    return 0;
  }
  static int OnNotify(void* user, const char* json) {
    auto* self = static_cast<SDKVideoPlayerTest*>(user);
    Callback c;
    c.kind = 'N';
    c.text = json;
    self->Add(std::move(c), &self->in_notify_callback_);
    return 0;
  }
  void Add(Callback c, std::function<void()>* action) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callbacks_.push_back(std::move(c));
    }
    if (*action) {
      std::function<void()> run = std::move(*action);
      *action = nullptr;
      run();
    }
  }

  std::mutex mutex_;
  std::vector<Callback> callbacks_;
  size_t trace_start_ = 0;
};

using orvel_test::WaitFor;

TEST_F(SDKVideoPlayerTest, PlayerGetsTheConfigurationDocument) {
  struct Case {
    const char* name;
    const char* config;
    const char* document;
  };
  const Case cases[] = {
      {"empty object", "{}",
       R"({"enable_stream_record":0,"stream_Record_file_max_counts":1,"init_status":""})"},
      {"every member",
       R"({"user_agent":"UA/1","headers":"Referer: x","audio_track_language":"eng",)"
       R"("subtitle_track_language":"fra","enable_stream_record":7,)"
       R"("stream_Record_file_max_counts":3,"init_status":"{\"hard_decode\":1}"})",
       R"({"user_agent":"UA/1","headers":"Referer: x","audio_track_language":"eng",)"
       R"("subtitle_track_language":"fra","enable_stream_record":1,)"
       R"("stream_Record_file_max_counts":3,"init_status":"{\"hard_decode\":1}"})"},
      {"names without case, wrong types default",
       R"({"USER_AGENT":"UA","headers":5,"Enable_Stream_Record":"1","init_status":7,)"
       R"("STREAM_RECORD_FILE_MAX_COUNTS":0})",
       R"({"user_agent":"UA","enable_stream_record":0,"stream_Record_file_max_counts":0,)"
       R"("init_status":""})"},
      {"not JSON", "{\"user_agent\":",
       R"({"enable_stream_record":0,"stream_Record_file_max_counts":1,"init_status":""})"},
      {"null", nullptr,
       R"({"enable_stream_record":0,"stream_Record_file_max_counts":1,"init_status":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAgain();
    Make(c.config)->Play();
    ASSERT_TRUE(WaitFor([&] { return engine().Created(); }));
    EXPECT_EQ(engine().Config(), c.document);
    EXPECT_EQ(engine().Url(), "fake://clip");
    CloseAndDelete();
  }
}

TEST_F(SDKVideoPlayerTest, CommandsReachThePlayerInTheOrderQueued) {
  SDKVideoPlayer* player = Make();
  // Queued before Play: they run first, once the player exists.
  player->SetVolume(0.5f);
  player->SetVolume(1.239f);
  player->SetVolume(0.0f);
  player->Seek(0.25);
  player->SetSpeed(1.5f);
  player->SetSpeed(3.0f);
  player->SetSubtitleTrackEnabled(true);
  player->SetSubtitleTrackEnabled(false);
  player->SetCallbackInterval(500);
  player->Pause();
  player->Resume();
  EXPECT_TRUE(player->Invoke("Seek", "{}"));
  EXPECT_TRUE(player->Invoke("Seek", R"({"value":0.5,"relativePosition":2})"));
  EXPECT_TRUE(player->Invoke("Seek", R"({"VALUE":-0.1,"relativeposition":1,"Precise":0})"));
  EXPECT_TRUE(player->Invoke("Seek", "not JSON"));
  EXPECT_TRUE(player->Invoke("SetLoopCount", R"({"loopCount":3})"));
  EXPECT_TRUE(player->Invoke("SetLoopCount", "{}"));
  // Names are compared exactly; others are not taken.
  EXPECT_FALSE(player->Invoke("seek", "{}"));
  EXPECT_FALSE(player->Invoke("SetVolume", R"({"value":1})"));
  EXPECT_FALSE(player->Invoke(nullptr, "{}"));
  EXPECT_FALSE(player->Reserved());
  player->SetLogCallback(nullptr);
  player->Play();
  player->Pause();  // after Play: last

  const std::vector<std::string> expected = {
      "SetVolume 50",
      "SetVolume 123",
      "SetVolume 0",
      "Seek 0.25 precise=1 relative=0",
      "SetSpeed 150",
      "SetSpeed 300",
      "ShowSubtitle 1",
      "ShowSubtitle 0",
      "SetProgressInterval 500",
      "Pause",
      "Resume",
      "Seek 0 precise=1 relative=0",
      "Seek 0.5 precise=1 relative=0",
      "Seek -0.1 precise=0 relative=1",
      "Seek 0 precise=1 relative=0",
      "SetLoopCount 3",
      "SetLoopCount 0",
      "Pause",
  };
  ASSERT_TRUE(WaitFor([&] { return engine().Calls().size() >= expected.size(); }));
  EXPECT_EQ(engine().Calls(), expected);
  CloseAndDelete();
  EXPECT_EQ(engine().Calls(), expected);  // nothing else, and the double is not Released
}

TEST_F(SDKVideoPlayerTest, SpeedsAndVolumesThatAreNoWholePercentNeverReachTheEngine) {
  SDKVideoPlayer* player = Make();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float speed : {0.0f, -1.0f, 0.004f, nan, 3e9f}) player->SetSpeed(speed);
  for (float volume : {-0.5f, nan, 1e30f}) player->SetVolume(volume);
  player->SetSpeed(0.05f);  // 5 %: the smallest sensible speeds still reach it
  player->Play();
  ASSERT_TRUE(WaitFor([&] { return !engine().Calls().empty(); }));
  CloseAndDelete();
  EXPECT_EQ(engine().Calls(), std::vector<std::string>{"SetSpeed 5"});
  if (!TraceReadable()) GTEST_SKIP() << "the trace log was opened elsewhere in this process";
  EXPECT_TRUE(TraceHas("SetSpeed 0.004000 ignored"));
  EXPECT_TRUE(TraceHas("SetSpeed -1.000000 ignored"));
  EXPECT_TRUE(TraceHas("SetVolume -0.500000 ignored"));
  EXPECT_TRUE(TraceHas("[warn] SDKVideoPlayer"));
}

TEST_F(SDKVideoPlayerTest, EachPassDeliversTenNotificationsThenAFrame) {
  SDKVideoPlayer* player = Make();
  for (int i = 0; i < 25; ++i) engine().AddText("{\"n\":" + std::to_string(i) + "}");
  for (uint8_t i = 0; i < 3; ++i) engine().AddFrame(FakeFrame::Yuv(8, 8, i));
  player->Play();
  ASSERT_TRUE(WaitFor([&] { return CallbackCount() >= 28; }));
  CloseAndDelete();
  EXPECT_EQ(Sequence(),
            "NNNNNNNNNNF"
            "NNNNNNNNNNF"
            "NNNNNF");
  const std::vector<Callback> calls = Callbacks();
  EXPECT_EQ(calls[0].text, "{\"n\":0}");
  EXPECT_EQ(calls[26].text, "{\"n\":24}");
}

TEST_F(SDKVideoPlayerTest, FramesBecomePixelsOrTheHardwareBlock) {
  // Each frame given, and what the callback must see: its size and kind, and its pixels (from
  // libyuv on the same planes) or its block.
  struct Expect {
    int width, height, hardware;
    std::vector<uint8_t> argb;                               // for pixels
    uint32_t frame_width = 0, frame_height = 0, handle = 0;  // for the block
    SharedTextureDesc desc = {};
  };
  std::vector<Expect> expected;
  auto yuv = [&](uint32_t w, uint32_t h, uint8_t seed) {
    auto frame = FakeFrame::Yuv(w, h, seed);
    expected.push_back({int(w), int(h), 0, frame->Argb()});
    engine().AddFrame(std::move(frame));
  };
  auto texture = [&](uint32_t w, uint32_t h, uint64_t handle) {
    auto frame = FakeFrame::Texture(w, h, handle);
    expected.push_back({1000, 10, 1, {}, w, h, static_cast<uint32_t>(handle), frame->desc()});
    engine().AddFrame(std::move(frame));
  };
  // A frame of no known type before anything was shown: nothing to call back with.
  engine().AddFrame(std::make_unique<FakeFrame>(7, 16, 16));
  yuv(64, 48, 1);
  yuv(33, 17, 2);                       // smaller and odd: the buffer follows the size
  texture(1920, 1080, 0x123456789ull);  // only the low 32 bits travel
  texture(1280, 720, 0xABCD);           // the new size and handle show in the same block
  yuv(1000, 10, 3);  // a software frame after hardware ones: pixels of its own size
  // A frame of no known type shows the previous picture again.
  engine().AddFrame(std::make_unique<FakeFrame>(7, 16, 16));
  expected.push_back(expected.back());
  texture(640, 360, 0xFFFFFFFFull);

  Make()->Play();
  ASSERT_TRUE(WaitFor([&] { return CallbackCount() >= expected.size(); }));
  ASSERT_TRUE(WaitFor([&] { return engine().FramesReleased() == 8; }));
  CloseAndDelete();

  const std::vector<Callback> calls = Callbacks();
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("callback " + std::to_string(i));
    const Callback& c = calls[i];
    const Expect& e = expected[i];
    EXPECT_EQ(c.width, e.width);
    EXPECT_EQ(c.height, e.height);
    EXPECT_EQ(c.stride, e.width * 4);
    EXPECT_EQ(c.hardware, e.hardware);
    EXPECT_EQ(c.frames_out, 0) << "the frame goes back before the callback";
    if (!e.hardware) {
      EXPECT_TRUE(c.bytes == e.argb) << "pixels differ from libyuv's conversion";
      continue;
    }
    ASSERT_EQ(c.bytes.size(), HW_FRAME_BLOCK_BYTES);
    uint32_t words[12];
    memcpy(words, c.bytes.data(), sizeof(words));
    const uint32_t block[12] = {
        10001, 0, e.frame_width, e.frame_height, e.frame_width, e.frame_height, e.handle, 0, 0, 0,
        0,     0};
    EXPECT_TRUE(std::equal(words, words + 12, block));
    HardwareFrameBlock header;
    memcpy(&header, c.bytes.data(), sizeof(header));
    EXPECT_EQ(header.tag, HW_FRAME_BLOCK_TAG);
    EXPECT_EQ(header.shared_handle, e.handle);
    // From offset 48 the texture's description, byte for byte, then zeros.
    EXPECT_EQ(memcmp(c.bytes.data() + SHARED_TEXTURE_BLOCK_OFFSET, &e.desc, sizeof(e.desc)), 0);
    EXPECT_TRUE(std::all_of(c.bytes.begin() + sizeof(HardwareFrameBlock), c.bytes.end(),
                            [](uint8_t b) { return b == 0; }))
        << "the rest of the block is never left uninitialised";
  }
  if (TraceReadable()) {
    EXPECT_TRUE(TraceHas("UnDefined Type -7"));
  }
}

// Above speed 200 the host gets at most one frame per 30 ms; at 200 and below, every frame taken.
TEST_F(SDKVideoPlayerTest, CallbacksAreLimitedOnlyAboveDoubleSpeed) {
  for (const float speed : {1.0f, 2.0f, 3.0f}) {
    SCOPED_TRACE("speed " + std::to_string(speed));
    StartAgain();
    copy_frames_ = false;
    // The double hands over a frame on every call, as fast as the thread takes them.
    engine().SetEndless(FakeFrame::Yuv(16, 16, 9));
    SDKVideoPlayer* player = Make();
    player->SetSpeed(speed);
    const int64_t start = orvel_test::MonotonicMs();
    player->Play();
    orvel_test::SleepMs(400);
    player->Close();
    const int64_t elapsed_ms = orvel_test::MonotonicMs() - start;
    const int64_t taken = engine().FramesReleased();
    const int64_t shown = static_cast<int64_t>(CallbackCount());
    CloseAndDelete();
    ASSERT_GT(shown, 0);
    if (speed <= 2.0f) {
      EXPECT_EQ(shown, taken);
    } else {
      // Every frame is still taken and given back; consecutive callbacks are 30 ms apart.
      EXPECT_LE(shown, elapsed_ms / 30 + 1);
      EXPECT_GT(taken, 2 * shown);
    }
  }
}

// Inside a callback the thread cannot wait for itself: Close queues the close and returns, and the
// thread then ends by itself; Delete, which would free the object under its thread, is refused.
TEST_F(SDKVideoPlayerTest, CloseInsideACallbackEndsThePlaybackWithoutWaiting) {
  SDKVideoPlayer* player = Make();
  engine().SetEndless(FakeFrame::Yuv(8, 8, 1));
  engine().AddText("{}");
  std::atomic<bool> close_returned{false}, delete_returned{false};
  in_notify_callback_ = [&] {
    DeleteSDKVideoPlayer(player);
    delete_returned = true;
  };
  in_frame_callback_ = [&] {
    player->Close();
    close_returned = true;
  };
  player->Play();
  ASSERT_TRUE(WaitFor([&] { return close_returned && delete_returned; }));
  // The loop ends and the player goes without anyone joining the thread; callbacks come only
  // from the loop, so none can follow.
  ASSERT_TRUE(WaitFor([&] { return engine().Destroyed(); }));
  const size_t seen = CallbackCount();
  orvel_test::SleepMs(50);
  EXPECT_EQ(CallbackCount(), seen);
  EXPECT_FALSE(player->OnVideoThread());
  // The host's own Close and Delete afterwards find the thread ended.
  player->Close();
  DeleteSDKVideoPlayer(player);
  player_ = nullptr;
  if (!TraceReadable()) GTEST_SKIP() << "the trace log was opened elsewhere in this process";
  EXPECT_TRUE(TraceHas("Close on its own video thread"));
  EXPECT_TRUE(TraceHas("delete refused on its own video thread"));
}

TEST_F(SDKVideoPlayerTest, DeleteWithoutCloseClosesFirst) {
  SDKVideoPlayer* player = Make();
  engine().SetEndless(FakeFrame::Yuv(8, 8, 1));
  player->Play();
  ASSERT_TRUE(WaitFor([&] { return CallbackCount() > 0; }));
  DeleteSDKVideoPlayer(player);
  player_ = nullptr;
  // The thread was stopped and joined before the object went: the double is gone, and no
  // callback comes after.
  EXPECT_TRUE(engine().Destroyed());
  const size_t seen = CallbackCount();
  orvel_test::SleepMs(50);
  EXPECT_EQ(CallbackCount(), seen);
  if (TraceReadable()) {
    EXPECT_TRUE(TraceHas("deleted while its video thread runs"));
  }
}

TEST_F(SDKVideoPlayerTest, CloseWithoutPlayReturnsAndLeavesNothing) {
  SDKVideoPlayer* player = Make();
  player->Close();
  // Commands after the close wait unread and are deleted with the object.
  player->Pause();
  player->SetVolume(1.0f);
  player->Close();
  DeleteSDKVideoPlayer(player);
  player_ = nullptr;
  EXPECT_FALSE(engine().Created());
}

TEST_F(SDKVideoPlayerTest, CommandsAfterTheCloseAreNeverCarriedOut) {
  SDKVideoPlayer* player = Make();
  player->Play();
  ASSERT_TRUE(WaitFor([&] { return engine().Created(); }));
  player->Close();
  player->Pause();
  player->Seek(0.5);
  player->Close();  // a second close returns at once
  DeleteSDKVideoPlayer(player);
  player_ = nullptr;
  EXPECT_TRUE(engine().Calls().empty());
}

TEST_F(SDKVideoPlayerTest, ConcurrentClosesBothWaitForTheThread) {
  SDKVideoPlayer* player = Make();
  engine().SetEndless(FakeFrame::Yuv(8, 8, 1));
  player->Play();
  ASSERT_TRUE(WaitFor([&] { return CallbackCount() > 0; }));
  std::atomic<int> destroyed_seen{0};
  std::vector<std::thread> closers;
  for (int i = 0; i < 3; ++i) {
    closers.emplace_back([&] {
      player->Close();
      destroyed_seen += engine().Destroyed() ? 1 : 0;
    });
  }
  for (std::thread& t : closers) t.join();
  EXPECT_EQ(destroyed_seen, 3);
  DeleteSDKVideoPlayer(player);
  player_ = nullptr;
}

}  // namespace
