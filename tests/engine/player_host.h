// A host of the Player for the tests, as the SDK video thread is one: one thread takes the
// notifications and frames and gives each frame back at once (or holds two, or takes none),
// noting each text with the frames taken before it and each frame with the time it was taken.
// The frames that still wait at the completion are taken before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/player/player.h"

namespace player_test {

// Generous: the machine may be busy, and the sanitizers slow everything down.
inline constexpr int kPlayTimeoutMs = 30000;

struct FrameRecord {
  int64_t pts;
  uint32_t flags;
  int64_t taken_ms;
};

struct TextRecord {
  std::string text;
  size_t frames_before;  // frames taken when it came
  int64_t at_ms;
};

class PlayerHost {
 public:
  enum FrameMode { kTakeFrames, kNeverTake, kHoldTwo };

  struct Options {
    std::string config = "{}";
    FrameMode mode = kTakeFrames;
    int32_t loops = 1;     // SetLoopCount before the host starts taking
    uint32_t speed = 100;  // SetSpeed likewise
  };

  explicit PlayerHost(const std::string& url) : PlayerHost(url, Options()) {}
  PlayerHost(const std::string& url, const Options& options);
  ~PlayerHost();
  PlayerHost(const PlayerHost&) = delete;
  PlayerHost& operator=(const PlayerHost&) = delete;

  Player* player() { return player_; }

  // Stops taking and releases the player (once); returns the milliseconds Release took.
  int64_t Release();

  bool WaitFor(const std::function<bool()>& condition, int timeout_ms = kPlayTimeoutMs);
  // Waits for `count` texts of that type.
  bool WaitForNotify(const std::string& type, int count = 1, int timeout_ms = kPlayTimeoutMs);

  int Count(const std::string& type);
  std::vector<std::string> Texts();
  std::vector<TextRecord> Notes();
  std::vector<FrameRecord> Frames();
  size_t FrameCount();

  // The "type" of a notification text.
  static std::string TypeOf(const std::string& text);

 private:
  void Run();
  // Takes the next frame as the mode says; false when it took none.
  bool TakeFrame();

  Player* player_;
  const FrameMode mode_;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::vector<TextRecord> texts_;           // guarded by mutex_
  std::vector<FrameRecord> frames_;         // guarded by mutex_
  std::vector<IDecoderVideoBuffer*> held_;  // the host thread's, then Release's
};

}  // namespace player_test
