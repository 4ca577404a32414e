// orvel-play as a host of the Player: it takes the frames on a thread of its own, converting each
// as a host shows it, and the notifications on the main loop's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "orvel/player.h"
#include "platform/thread.h"
#include "session.h"

class Player;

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
  FrameTaker(IPlayer* player, const FrameOptions& options) : player_(player), options_(options) {}

  bool Start();
  void Stop();
  // Stops the thread, then takes on this one every frame that still waits: the last frames may
  // still be in the pool when the completion comes.
  void TakeReady();
  uint64_t frames() const { return frames_.load(); }

 private:
  static uint32_t ThreadEntry(void* self);
  void Run();
  void StopThread();
  // Takes one frame, converts it and gives it back; false when none waits.
  bool TakeFrame();
  // The mean brightness of a frame (0-255), sampled on a coarse grid: enough to spot a flash.
  static int MeanLuma(IDecoderVideoBuffer* frame);
  void Convert(IDecoderVideoBuffer* frame, uint64_t index);

  IPlayer* player_;
  const FrameOptions options_;
  platform::Thread thread_;
  std::atomic<bool> running_{true};
  std::atomic<uint64_t> frames_{0};
  FILE* timing_ = nullptr;
  std::vector<uint8_t> pixels_;
};

// The Player itself, its frames taken by a FrameTaker.
class PlayerSession final : public Session {
 public:
  PlayerSession(const std::string& url, const std::string& config, const FrameOptions& frames);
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
  Player* player_;
  FrameTaker taker_;
  bool started_ = false;
  uint64_t frames_ = 0;
};
