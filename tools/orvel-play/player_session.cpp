// The Player session: the Player driven through its interface, its frames taken by a thread of
// the tool's own.
#include "player_session.h"

#include <libyuv.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>

#include "engine/player/player.h"
#include "platform/result.h"
#include "platform/time.h"
#include "png_writer.h"

namespace {

// Rounded: 0.29 x 100 is 28.999... in binary, and must not become 28.
uint32_t Percent(double factor) { return static_cast<uint32_t>(std::lround(factor * 100)); }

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
  return thread_.Start(ThreadEntry, this, "frame-taker");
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

uint32_t FrameTaker::ThreadEntry(void* self) {
  static_cast<FrameTaker*>(self)->Run();
  return 0;
}

void FrameTaker::Run() {
  while (running_.load()) {
    if (options_.hold || !TakeFrame()) platform::Sleep(2);
  }
}

void FrameTaker::StopThread() {
  running_.store(false);
  thread_.Join(platform::INFINITE);
  thread_.Close();
}

bool FrameTaker::TakeFrame() {
  IDecoderVideoBuffer* frame = nullptr;
  player_->GetVideoFrame(&frame);
  if (frame == nullptr) return false;
  const int64_t taken_us = platform::MonotonicMicros();
  const uint64_t index = frames_.fetch_add(1);
  if (timing_ != nullptr) {
    fprintf(timing_, "frame %" PRIu64 " pts %" PRId64 " taken_us %" PRId64 " luma %d\n", index,
            frame->GetPts(), taken_us, MeanLuma(frame));
  }
  Convert(frame, index);
  player_->ReleaseVideoFrame(frame);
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

PlayerSession::PlayerSession(const std::string& url, const std::string& config,
                             const FrameOptions& frames)
    : player_(new Player(url.c_str(), config.c_str())), taker_(player_, frames) {}

void PlayerSession::SetLoopCount(int32_t count) { player_->SetLoopCount(count); }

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
  IDecoderStringBuffer* buffer = nullptr;
  player_->GetNotify(&buffer);
  if (buffer == nullptr) return false;
  *text = buffer->GetText();
  buffer->Release();
  return true;
}

uint64_t PlayerSession::Stop() {
  if (player_ == nullptr) return frames_;
  if (started_) taker_.Stop();
  frames_ = taker_.frames();
  player_->Release();
  player_ = nullptr;
  return frames_;
}
