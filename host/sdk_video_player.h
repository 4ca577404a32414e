// The in-process facade: SDKVideoPlayer behind IVideoPlayer. Its video thread makes the Player,
// carries out the queued commands and hands the Player's notifications and frames (as ARGB pixels
// or a HardwareFrameBlock) to the host's callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/command_queue.h"
#include "engine/player_config.h"
#include "orvel/player.h"
#include "orvel/video_player.h"
#include "platform/thread.h"

enum SDKVideoPlayerCmd : uint32_t {
  SDKVIDEOPLAYERCMD_CLOSE = 1,
  SDKVIDEOPLAYERCMD_SETVOLUME = 2,  // arg: percent
  SDKVIDEOPLAYERCMD_SEEK = 3,       // value: position; arg: bit 0 relative, bit 1 precise
  SDKVIDEOPLAYERCMD_PAUSE = 4,
  SDKVIDEOPLAYERCMD_RESUME = 5,
  SDKVIDEOPLAYERCMD_SETSPEED = 6,              // arg: percent
  SDKVIDEOPLAYERCMD_SHOWSUBTITLE = 7,          // arg: 0 or 1
  SDKVIDEOPLAYERCMD_SETLOOPCOUNT = 9,          // arg: count
  SDKVIDEOPLAYERCMD_SETCALLBACKINTERVAL = 10,  // arg: milliseconds
};

// One command for the video thread, owned by the queue until the thread pops and deletes it.
struct SDKVideoPlayerCommand {
  explicit SDKVideoPlayerCommand(uint32_t cmd) : cmd(cmd) {}
  SDKVideoPlayerCommand(uint32_t cmd, uint32_t arg) : cmd(cmd), arg(arg) {}
  SDKVideoPlayerCommand(uint32_t cmd, std::string text, float value, uint32_t arg)
      : cmd(cmd), text(std::move(text)), value(value), arg(arg) {}

  uint32_t cmd;
  std::string text;  // always empty
  float value = 0;
  uint32_t arg = 0;
};

// How the video thread makes, configures and ends its playback object: the engine's Player, or
// a test double behind IPlayer.
class PlayerFactory {
 public:
  virtual IPlayer* Create(const char* url, const char* configJson) = 0;
  virtual void SetLoopCount(IPlayer* player, int32_t count) = 0;
  virtual void Destroy(IPlayer* player) = 0;

 protected:
  ~PlayerFactory() = default;
};

// The engine's Player (a process-wide object).
PlayerFactory& EnginePlayerFactory();

// A factor times 100 in single precision, truncated toward zero, as the facade hands speeds and
// volumes on. False when the result is no 32-bit integer (NaN, or too large), since converting it
// would be undefined.
bool FactorToPercent(float factor, int32_t* percent);

class SDKVideoPlayer final : public IVideoPlayer {
 public:
  // `factory` is borrowed and must outlive the object.
  SDKVideoPlayer(const char* url, const char* configJson, VideoFrameCb video, NotifyCb notify,
                 void* user, PlayerFactory& factory = EnginePlayerFactory());
  SDKVideoPlayer(const SDKVideoPlayer&) = delete;
  SDKVideoPlayer& operator=(const SDKVideoPlayer&) = delete;
  // A player whose video thread was started and not closed is closed first: the thread uses this
  // object to its end.
  ~SDKVideoPlayer();

  // IVideoPlayer
  bool Reserved() override { return false; }
  void Play() override;
  void Pause() override;
  void Resume() override;
  void Seek(double position) override;
  void SetVolume(float volume) override;
  void SetSpeed(float speed) override;
  void SetSubtitleTrackEnabled(bool enable) override;
  bool Invoke(const char* name, const char* json) override;
  void SetLogCallback(LogCb /*callback*/) override {}
  void Close() override;
  void SetCallbackInterval(uint32_t milliseconds) override;

  // True on this object's video thread (inside a callback, for a host).
  bool OnVideoThread();

  // The callback limit: above this speed the host gets a frame at most every kMinCallbackGapUs.
  static constexpr int32_t kCallbackLimitSpeed = 200;
  static constexpr int64_t kMinCallbackGapUs = 30000;
  // Notifications delivered per pass, so that a burst cannot hold frames back.
  static constexpr int kNotifiesPerPass = 10;

 private:
  struct VideoThreadState;

  // Queues `cmd` with `factor` in whole percent (truncated), unless that is below `min_percent`
  // or no 32-bit number: then a "[warn]" line and nothing queued.
  void QueuePercent(uint32_t cmd, const char* operation, float factor, int32_t min_percent);

  static bool IsCallingThread(const platform::Thread* thread);
  static uint32_t VideoThreadEntry(void* self);
  void DoVideoThread();

  // Video thread steps; each returns true when it found work.
  bool RunCommand(VideoThreadState* state);
  void Execute(const SDKVideoPlayerCommand& command, VideoThreadState* state);
  bool DeliverNotifications(VideoThreadState* state);
  bool DeliverFrame(VideoThreadState* state);
  void StoreFrame(IDecoderVideoBuffer* frame, VideoThreadState* state);
  void CallBack(VideoThreadState* state);

  std::shared_ptr<platform::Thread> VideoThread();

  // Written and read by the video thread alone: it runs while this is 1 or more.
  int32_t ref_ = 1;
  std::mutex thread_lock_;
  // Set by Play, cleared by Close (either on a host thread); guarded by thread_lock_. Shared so
  // that two Closes can wait for the same thread.
  std::shared_ptr<platform::Thread> video_render_thread_;
  CommandQueue<SDKVideoPlayerCommand> cmd_queue_;
  const std::string url_;
  const VideoFrameCb video_cb_;
  const NotifyCb notify_cb_;
  void* const user_;
  PlayerFactory& factory_;

  // The configuration's members, read at construction, for the Player's own document.
  PlayerConfig config_;
};
