// orvel-play as a host of the product library's CreatePlayer: it takes the frames on a thread of
// its own, converting each as a host shows it, and the notifications on the main loop's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvel/player.h"
#include "product_library.h"
#include "session.h"

// What the host does with the frames it takes.
struct FrameOptions {
  bool argb = false;    // convert each frame to ARGB, as a host shows it
  std::string png_dir;  // with a folder, every png_every'th frame is saved there as PNG
  uint32_t png_every = 25;
  std::string timing_path;  // with a path, one line per frame: index, pts, time taken, luma
  bool hold = false;        // never take a frame (a host that has stopped reading)
};

// The host's frame side: takes each frame as it is handed over, converts it as the host would,
// and gives it back.
class FrameTaker {
 public:
  // `taken` is signalled at each frame taken.
  FrameTaker(IPlayer* player, const FrameOptions& options, Wakeup* taken)
      : player_(player), options_(options), taken_(taken) {}

  bool Start();
  void Stop();
  // Stops the thread, then takes on this one every frame that still waits: the last frames may
  // still be in the pool when the completion comes.
  void TakeReady();
  uint64_t frames() const { return frames_.load(); }

 private:
  void Run();
  void StopThread();
  // Takes one frame, converts it and gives it back; false when none waits.
  bool TakeFrame();
  // The mean brightness of a frame (0-255), sampled on a coarse grid: enough to spot a flash.
  static int MeanLuma(IDecoderVideoBuffer* frame);
  void Convert(IDecoderVideoBuffer* frame, uint64_t index);

  IPlayer* player_;
  const FrameOptions options_;
  Wakeup* taken_;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::atomic<uint64_t> frames_{0};
  FILE* timing_ = nullptr;
  std::vector<uint8_t> pixels_;
};

// The player of CreatePlayer, its frames taken by a FrameTaker.
class PlayerSession final : public Session {
 public:
  // Makes a player for `url` with the export of `library`; null (with the reason on stderr) when
  // it cannot.
  static std::unique_ptr<PlayerSession> Open(const ProductLibrary& library, const std::string& url,
                                             const std::string& config, const FrameOptions& frames);
  ~PlayerSession() override { Stop(); }

  void SetLoopCount(int32_t count) override;
  void SetProgressInterval(uint32_t milliseconds) override;
  void SetSpeed(double factor) override;
  void SetVolume(double factor) override;
  void ShowSubtitles(bool show) override;
  void Seek(double fraction) override;
  void Pause() override;
  void Resume() override;
  bool Start() override;
  uint64_t FramesTaken() override { return taker_.frames(); }
  void TakeReadyFrames() override;
  bool TakeNotification(std::string* text) override;
  uint64_t Stop() override;

 private:
  PlayerSession(IPlayer* player, const FrameOptions& frames)
      : player_(player), taker_(player, frames, &wakeup_) {}

  IPlayer* player_;
  FrameTaker taker_;
  bool started_ = false;
  uint64_t frames_ = 0;
  // The interface has no loop count: the session counts the plays itself (main loop's thread).
  int32_t plays_left_ = 1;
  int64_t duration_ms_ = 0;  // from onPlayPrepare
};
