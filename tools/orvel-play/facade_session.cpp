// The facade session: CreateSDKVideoPlayer's player driven through its interface.
#include "facade_session.h"

#include <libyuv.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "png_writer.h"

// The session's own address goes to the library as the user pointer, so both callbacks find their
// way back here. The object must therefore stay where it is while the player lives; handing on the
// unique_ptr does not move it. When no player comes back, player_ is null and the destructor's
// Stop has nothing to delete.
std::unique_ptr<FacadeSession> FacadeSession::Open(const ProductLibrary& library,
                                                   const std::string& url,
                                                   const std::string& config,
                                                   const std::string& png_dir, uint32_t png_every) {
  std::unique_ptr<FacadeSession> session(new FacadeSession(png_dir, png_every));
  session->delete_player_ = library.delete_video_player;
  session->player_ = library.create_video_player(url.c_str(), 0, config.c_str(), OnFrame, OnNotify,
                                                 nullptr, session.get());
  if (session->player_ == nullptr) {
    fprintf(stderr, "orvel-play: CreateSDKVideoPlayer gave no player\n");
    return nullptr;
  }
  return session;
}

FacadeSession::~FacadeSession() { Stop(); }

void FacadeSession::SetLoopCount(int32_t count) {
  // A count of 3 is sent as {"loopCount":3}.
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

// Takes the oldest text first; when none waits it returns false and leaves *text as it was.
bool FacadeSession::TakeNotification(std::string* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (texts_.empty()) return false;
  *text = std::move(texts_.front());
  texts_.pop_front();
  return true;
}

// Close comes before the delete, as the player must still exist for it. Clearing player_ makes a
// second call harmless: main calls Stop, then the destructor does again, and the frame count is
// still returned.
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
  // fetch_add gives the count before this frame, so indexes start at 0. Counting precedes the
  // signal, so a woken main loop sees the new total.
  const uint64_t index = self->frames_.fetch_add(1);
  self->wakeup_.Signal();
  // With png_every_ 25, frames 0, 25 and 50 are saved. It must not be 0, the divisor here; the
  // option parser demands at least 1. Hardware frames are counted but not written.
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
  {
    // The lock ends before the signal, so a woken main loop need not wait for this thread to
    // release the queue. The text is copied into a string of the queue's own.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->texts_.emplace_back(json);
  }
  self->wakeup_.Signal();
  return 0;
}
