// orvel-play as an in-process host of the product library's facade: it plays through
// CreateSDKVideoPlayer, receiving ARGB frames and notifications on the library's video thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvel/video_player.h"
#include "product_library.h"
#include "session.h"

class FacadeSession final : public Session {
 public:
  // Makes a player for `url` with the exports of `library`; null (with the reason on stderr) when
  // it cannot. With a `png_dir`, every `png_every`th frame is saved there as a PNG file.
  static std::unique_ptr<FacadeSession> Open(const ProductLibrary& library, const std::string& url,
                                             const std::string& config, const std::string& png_dir,
                                             uint32_t png_every);
  ~FacadeSession() override;

  void SetLoopCount(int32_t count) override;
  void SetProgressInterval(uint32_t milliseconds) override;
  void SetSpeed(double factor) override;
  void SetVolume(double factor) override;
  void ShowSubtitles(bool show) override;
  void Seek(double fraction) override;
  void Pause() override;
  void Resume() override;
  bool Start() override;
  bool TakeNotification(std::string* text) override;
  uint64_t FramesTaken() override { return frames_.load(); }
  // Nothing to do: the facade's thread calls back with every frame that waits before Close
  // returns (the pass that delivers the completion and the closing pass each deliver one).
  void TakeReadyFrames() override {}
  uint64_t Stop() override;

 private:
  FacadeSession(const std::string& png_dir, uint32_t png_every)
      : png_dir_(png_dir), png_every_(png_every) {}

  static int OnFrame(void* user, const uint8_t* buffer, int width, int height, int stride,
                     int isHardware);
  static int OnNotify(void* user, const char* json);

  decltype(&DeleteSDKVideoPlayer) delete_player_ = nullptr;
  IVideoPlayer* player_ = nullptr;
  const std::string png_dir_;
  const uint32_t png_every_;
  std::atomic<uint64_t> frames_{0};  // written by the library's video thread
  std::vector<uint8_t> rgba_;        // the video thread's, for PNG files
  std::mutex mutex_;                 // guards texts_
  std::deque<std::string> texts_;    // pushed by the video thread, taken by the main loop
};
