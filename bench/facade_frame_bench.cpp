// The SDK video thread's cost per 1080p frame (take the frame, convert it with I420ToARGB into the
// reused buffer, give it back, call the frame callback) against bare I420ToARGB on the same
// planes, printed as a ratio. The frames come from a player double that hands the same frame over
// on every call, so the thread runs as fast as it can.
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/sdk_video_player.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One 1080p frame whose planes both sides convert.
struct Planes {
  std::vector<uint8_t> y, u, v;
  Planes() : y(size_t{kWidth} * kHeight), u(y.size() / 4), v(y.size() / 4) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + i / kWidth);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(i * 3);
      v[i] = static_cast<uint8_t>(255 - i * 5);
    }
  }
};

class Frame final : public IDecoderVideoBuffer {
 public:
  explicit Frame(Planes* planes) : planes_(planes) {}
  uint32_t GetSerial() override { return 1; }
  uint32_t GetType() override { return VIDEOBUFFER_TYPE_YUV420P; }
  uint32_t GetFlags() override { return 0; }
  uint32_t GetWidth() override { return kWidth; }
  uint32_t GetHeight() override { return kHeight; }
  void GetPlanes(uint8_t* planes[3], uint32_t strides[3], uint32_t* width, uint32_t* height,
                 uint32_t* reserved) override {
    planes[0] = planes_->y.data();
    planes[1] = planes_->u.data();
    planes[2] = planes_->v.data();
    strides[0] = kWidth;
    strides[1] = strides[2] = kWidth / 2;
    *width = kWidth;
    *height = kHeight;
    *reserved = 1;
  }
  void* GetSelf() override { return this; }
  uint64_t GetSharedHandle() override { return 0; }
  int64_t GetPts() override { return 0; }
  const SharedTextureDesc* GetSharedTextureDesc() override { return nullptr; }

 private:
  Planes* planes_;
};

// A player that always has the frame ready and nothing else to say.
class EndlessPlayer final : public IPlayer, public PlayerFactory {
 public:
  explicit EndlessPlayer(Planes* planes) : frame_(planes) {}
  IPlayer* Create(const char*, const char*) override { return this; }
  void SetLoopCount(IPlayer*, int32_t) override {}
  void Destroy(IPlayer*) override {}
  void GetVideoFrame(IDecoderVideoBuffer** out) override { *out = &frame_; }
  void ReleaseVideoFrame(IDecoderVideoBuffer*) override {}
  void GetNotify(IDecoderStringBuffer** out) override { *out = nullptr; }
  void Pause() override {}
  void Resume() override {}
  void Seek(float, bool, bool) override {}
  void SetVolume(uint32_t) override {}
  void SetSpeed(uint32_t) override {}
  void ShowSubtitle(bool) override {}
  void SetProgressInterval(uint32_t) override {}
  void Release() override {}

 private:
  Frame frame_;
};

struct Counter {
  std::atomic<int> frames{0};
  double first = 0, last = 0;
  int wanted = 0;
};

int OnFrame(void* user, const uint8_t* buffer, int, int, int, int) {
  auto* counter = static_cast<Counter*>(user);
  const int n = counter->frames.load(std::memory_order_relaxed);
  if (n < counter->wanted) {
    if (n == 0) counter->first = Now();
    counter->last = Now();
    volatile uint8_t touch = buffer[0];  // a host reads the pixels
    (void)touch;
  }
  counter->frames.store(n + 1, std::memory_order_release);
  return 0;
}

// Seconds per frame through the SDK video thread, from the first callback to the last.
double TimeFacade(Planes* planes, int frames) {
  EndlessPlayer player(planes);
  Counter counter;
  counter.wanted = frames;
  SDKVideoPlayer facade("bench://1080p", "{}", OnFrame, nullptr, &counter, player);
  facade.Play();
  while (counter.frames.load(std::memory_order_acquire) < frames) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  facade.Close();
  return (counter.last - counter.first) / (frames - 1);
}

// Seconds per frame of I420ToARGB alone on the same planes into one reused buffer.
double TimeBare(Planes* planes, int frames) {
  std::vector<uint8_t> argb(size_t{kWidth} * kHeight * 4);
  const double start = Now();
  for (int i = 0; i < frames; ++i) {
    libyuv::I420ToARGB(planes->y.data(), kWidth, planes->u.data(), kWidth / 2, planes->v.data(),
                       kWidth / 2, argb.data(), kWidth * 4, kWidth, kHeight);
    volatile uint8_t touch = argb[0];
    (void)touch;
  }
  return (Now() - start) / frames;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
  if (frames < 2) return 2;
  Planes planes;
  std::vector<double> facade, bare;
  TimeBare(&planes, 20);  // warm the caches and libyuv's CPU dispatch
  for (int run = 0; run < 5; ++run) {
    facade.push_back(TimeFacade(&planes, frames));
    bare.push_back(TimeBare(&planes, frames));
  }
  const double facade_s = Median(facade), bare_s = Median(bare);
  std::printf("1920x1080 frames: %d a run, median of 5 runs\n", frames);
  std::printf("SDK video thread (take, I420ToARGB, give back, callback): %.3f ms/frame\n",
              facade_s * 1000);
  std::printf("bare I420ToARGB on the same planes:                      %.3f ms/frame\n",
              bare_s * 1000);
  std::printf("ratio facade/bare: %.2f\n", facade_s / bare_s);
  return 0;
}
