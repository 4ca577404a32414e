// The Player session: CreatePlayer's player driven through its interface, its frames taken by a
// thread of the tool's own.
#include "player_session.h"

#include <libyuv.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "png_writer.h"

namespace {

// Rounded: 0.29 x 100 is 28.999... in binary, and must not become 28.
uint32_t Percent(double factor) { return static_cast<uint32_t>(std::lround(factor * 100)); }

// Microseconds on the monotonic clock, the one the benchmarks compare the frames' times with.
int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

bool IsType(const std::string& text, const char* type) {
  return text.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos;
}

// The number after `key` in `text`, or 0 when it is not there.
int64_t NumberAfter(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? 0 : strtoll(text.c_str() + at + strlen(key), nullptr, 10);
}

}  // namespace

bool FrameTaker::Start() {
  if (!options_.timing_path.empty()) {
    timing_ = fopen(options_.timing_path.c_str(), "w");
    if (timing_ == nullptr) {
      fprintf(stderr, "orvel-play: cannot write %s: %s\n", options_.timing_path.c_str(),
              strerror(errno));
      return false;
    }
  }
  try {
    thread_ = std::thread(&FrameTaker::Run, this);
  } catch (const std::system_error& error) {
    fprintf(stderr, "orvel-play: cannot start the frame taker: %s\n", error.what());
    Stop();
    return false;
  }
  // Named for top -H, gdb and the sanitizers' reports.
  pthread_setname_np(thread_.native_handle(), "frame-taker");
  return true;
}

void FrameTaker::Stop() {
  StopThread();
  if (timing_ != nullptr) fclose(timing_);
  timing_ = nullptr;
}

void FrameTaker::TakeReady() {
  StopThread();
  while (!options_.hold && TakeFrame()) {
  }
}

void FrameTaker::Run() {
  // The interface is polled, but frames come an interval apart: after one is taken the next is
  // looked for once most of the last interval has passed, then every 2 ms. A frame waits at most
  // about 2 ms in steady play, and the thread wakes a few times a frame instead of 16. An
  // interval longer than any frame rate's (a pause, a stall) says nothing of the next frame.
  constexpr int64_t kPollUs = 2000;
  constexpr int64_t kLongestIntervalUs = 100000;
  int64_t last_us = -1;
  while (running_.load()) {
    if (options_.hold || !TakeFrame()) {
      std::this_thread::sleep_for(std::chrono::microseconds(kPollUs));
      continue;
    }
    const int64_t now_us = MonotonicMicros();
    const int64_t interval_us = last_us < 0 ? 0 : now_us - last_us;
    last_us = now_us;
    if (interval_us > kPollUs && interval_us <= kLongestIntervalUs) {
      std::this_thread::sleep_for(std::chrono::microseconds(interval_us * 3 / 4));
    }
  }
}

void FrameTaker::StopThread() {
  running_.store(false);
  if (thread_.joinable()) thread_.join();
}

bool FrameTaker::TakeFrame() {
  IDecoderVideoBuffer* frame = nullptr;
  player_->GetVideoFrame(&frame);
  if (frame == nullptr) return false;
  const int64_t taken_us = MonotonicMicros();
  const uint64_t index = frames_.fetch_add(1);
  if (timing_ != nullptr) {
    fprintf(timing_, "frame %" PRIu64 " pts %" PRId64 " taken_us %" PRId64 " luma %d\n", index,
            frame->GetPts(), taken_us, MeanLuma(frame));
  }
  Convert(frame, index);
  player_->ReleaseVideoFrame(frame);
  taken_->Signal();
  return true;
}

int FrameTaker::MeanLuma(IDecoderVideoBuffer* frame) {
  if (frame->GetType() != VIDEOBUFFER_TYPE_YUV420P) return -1;
  uint8_t* planes[3];
  uint32_t strides[3];
  uint32_t width = 0, height = 0, reserved = 0;
  frame->GetPlanes(planes, strides, &width, &height, &reserved);
  uint64_t sum = 0, count = 0;
  for (uint32_t y = 0; y < height; y += 8) {
    for (uint32_t x = 0; x < width; x += 8) {
      sum += planes[0][size_t{y} * strides[0] + x];
      ++count;
    }
  }
  return count ? static_cast<int>(sum / count) : -1;
}

void FrameTaker::Convert(IDecoderVideoBuffer* frame, uint64_t index) {
  if (frame->GetType() != VIDEOBUFFER_TYPE_YUV420P) return;
  const bool png = !options_.png_dir.empty() && index % options_.png_every == 0;
  if (!options_.argb && !png) return;
  uint8_t* planes[3];
  uint32_t strides[3];
  uint32_t width = 0, height = 0, reserved = 0;
  frame->GetPlanes(planes, strides, &width, &height, &reserved);
  if (width == 0 || height == 0) return;
  pixels_.resize(size_t{width} * height * 4);
  // libyuv takes sizes and strides as int.
  const int s[3] = {static_cast<int>(strides[0]), static_cast<int>(strides[1]),
                    static_cast<int>(strides[2])};
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (png) {
    // RGBA byte order for the PNG file.
    libyuv::I420ToABGR(planes[0], s[0], planes[1], s[1], planes[2], s[2], pixels_.data(), w * 4, w,
                       h);
    char name[64];
    snprintf(name, sizeof(name), "/frame-%06" PRIu64 ".png", index);
    const std::string path = options_.png_dir + name;
    if (!WritePng(path, pixels_.data(), width, height)) {
      fprintf(stderr, "orvel-play: cannot write %s\n", path.c_str());
    }
  } else {
    libyuv::I420ToARGB(planes[0], s[0], planes[1], s[1], planes[2], s[2], pixels_.data(), w * 4, w,
                       h);
  }
}

std::unique_ptr<PlayerSession> PlayerSession::Open(const ProductLibrary& library,
                                                   const std::string& url,
                                                   const std::string& config,
                                                   const FrameOptions& frames) {
  IPlayer* player = library.create_player(url.c_str(), config.c_str());
  if (player == nullptr) {
    fprintf(stderr, "orvel-play: CreatePlayer gave no player\n");
    return nullptr;
  }
  return std::unique_ptr<PlayerSession>(new PlayerSession(player, frames));
}

void PlayerSession::SetLoopCount(int32_t count) { plays_left_ = count; }

void PlayerSession::SetProgressInterval(uint32_t milliseconds) {
  player_->SetProgressInterval(milliseconds);
}

void PlayerSession::SetSpeed(double factor) { player_->SetSpeed(Percent(factor)); }

void PlayerSession::SetVolume(double factor) { player_->SetVolume(Percent(factor)); }

void PlayerSession::ShowSubtitles(bool show) { player_->ShowSubtitle(show); }

void PlayerSession::Seek(double fraction) {
  player_->Seek(static_cast<float>(fraction), true, false);
}

void PlayerSession::Pause() { player_->Pause(); }

void PlayerSession::Resume() { player_->Resume(); }

bool PlayerSession::Start() {
  started_ = taker_.Start();
  return started_;
}

void PlayerSession::TakeReadyFrames() {
  if (started_) taker_.TakeReady();
}

bool PlayerSession::TakeNotification(std::string* text) {
  for (;;) {
    IDecoderStringBuffer* buffer = nullptr;
    player_->GetNotify(&buffer);
    if (buffer == nullptr) return false;
    *text = buffer->GetText();
    buffer->Release();
    if (IsType(*text, "onPlayPrepare")) duration_ms_ = NumberAfter(*text, "\"duration\":");
    // Each end of play but the last starts the next from the beginning, and only the last is
    // reported, as the facade's loop count does; an input of unknown duration ignores seeks, so
    // it plays once.
    if (IsType(*text, "onPlayCompleted") && --plays_left_ > 0 && duration_ms_ > 0) {
      player_->Seek(0.0f, true, false);
      continue;
    }
    return true;
  }
}

uint64_t PlayerSession::Stop() {
  if (player_ == nullptr) return frames_;
  if (started_) taker_.Stop();
  frames_ = taker_.frames();
  player_->Release();
  player_ = nullptr;
  return frames_;
}
