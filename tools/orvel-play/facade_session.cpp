// The facade session: the product library loaded with dlopen and driven through its exports.
#include "facade_session.h"

#include <dlfcn.h>
#include <libyuv.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "png_writer.h"

std::unique_ptr<FacadeSession> FacadeSession::Open(const std::string& library,
                                                   const std::string& url,
                                                   const std::string& config,
                                                   const std::string& png_dir, uint32_t png_every) {
  // The library is never unloaded (it is linked -z nodelete), so the handle is not kept.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    fprintf(stderr, "orvel-play: cannot load %s: %s\n", library.c_str(), dlerror());
    return nullptr;
  }
  auto create =
      reinterpret_cast<decltype(&CreateSDKVideoPlayer)>(dlsym(handle, "CreateSDKVideoPlayer"));
  auto destroy =
      reinterpret_cast<decltype(&DeleteSDKVideoPlayer)>(dlsym(handle, "DeleteSDKVideoPlayer"));
  if (create == nullptr || destroy == nullptr) {
    fprintf(stderr, "orvel-play: %s lacks the facade's exports\n", library.c_str());
    return nullptr;
  }
  std::unique_ptr<FacadeSession> session(new FacadeSession(png_dir, png_every));
  session->delete_player_ = destroy;
  session->player_ =
      create(url.c_str(), 0, config.c_str(), OnFrame, OnNotify, nullptr, session.get());
  if (session->player_ == nullptr) {
    fprintf(stderr, "orvel-play: CreateSDKVideoPlayer gave no player\n");
    return nullptr;
  }
  return session;
}

FacadeSession::~FacadeSession() { Stop(); }

void FacadeSession::SetLoopCount(int32_t count) {
  player_->Invoke("SetLoopCount", ("{\"loopCount\":" + std::to_string(count) + "}").c_str());
}

void FacadeSession::SetProgressInterval(uint32_t milliseconds) {
  player_->SetCallbackInterval(milliseconds);
}

void FacadeSession::SetSpeed(double factor) { player_->SetSpeed(static_cast<float>(factor)); }

void FacadeSession::SetVolume(double factor) { player_->SetVolume(static_cast<float>(factor)); }

void FacadeSession::ShowSubtitles(bool show) { player_->SetSubtitleTrackEnabled(show); }

void FacadeSession::Seek(double fraction) { player_->Seek(fraction); }

void FacadeSession::Pause() { player_->Pause(); }

void FacadeSession::Resume() { player_->Resume(); }

bool FacadeSession::Start() {
  player_->Play();
  return true;
}

bool FacadeSession::TakeNotification(std::string* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (texts_.empty()) return false;
  *text = std::move(texts_.front());
  texts_.pop_front();
  return true;
}

uint64_t FacadeSession::Stop() {
  if (player_ != nullptr) {
    player_->Close();
    delete_player_(player_);
    player_ = nullptr;
  }
  return frames_.load();
}

int FacadeSession::OnFrame(void* user, const uint8_t* buffer, int width, int height, int stride,
                           int isHardware) {
  auto* self = static_cast<FacadeSession*>(user);
  const uint64_t index = self->frames_.fetch_add(1);
  if (self->png_dir_.empty() || isHardware || index % self->png_every_ != 0) return 0;
  // The facade's pixels are B, G, R, A in memory; PNG wants R, G, B, A.
  self->rgba_.resize(static_cast<size_t>(stride) * height);
  libyuv::ARGBToABGR(buffer, stride, self->rgba_.data(), stride, width, height);
  char name[64];
  snprintf(name, sizeof(name), "/frame-%06" PRIu64 ".png", index);
  const std::string path = self->png_dir_ + name;
  if (!WritePng(path, self->rgba_.data(), width, height)) {
    fprintf(stderr, "orvel-play: cannot write %s\n", path.c_str());
  }
  return 0;
}

int FacadeSession::OnNotify(void* user, const char* json) {
  auto* self = static_cast<FacadeSession*>(user);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->texts_.emplace_back(json);
  return 0;
}
