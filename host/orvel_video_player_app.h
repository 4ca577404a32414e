// OrvelVideoPlayerApp: the one concrete application object. It reads the video information and
// the initial status from its arguments, plays through the in-process facade, writes each frame
// into the video shared memory, filters the notifications for the host and carries out the
// host's commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/json.h"
#include "host/video_info.h"
#include "orvel/player_app.h"
#include "orvel/video_player.h"

// Priority-class names of the command "SetPriorityClass" and their values; filled by StartApp,
// so it stays empty in-process.
std::map<std::string, uint32_t>& PriorityClassTable();

class OrvelVideoPlayerApp final : public PlayerApp {
 public:
  OrvelVideoPlayerApp() = default;
  // A playback still running is stopped first, so that no callback reaches a destroyed object.
  ~OrvelVideoPlayerApp() override;

  // The two runs, which the exports start.
  using PlayerApp::Run;
  using PlayerApp::RunInProcess;

  void OnRunApp() override;
  void OnExitApp() override;
  void OnCommand(const std::string& name, const std::string& json) override;
  std::u16string GetLogDir() override;
  intptr_t OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  // Whether the caller is the facade's video thread, which runs the callbacks (in-process, the
  // host's handler is called from there).
  bool OnPlayerThread();

  IVideoPlayer* CreateVideoPlayer(const char* url, int flags, VideoFrameCb videoCb,
                                  NotifyCb notifyCb, void* user);

  // The facade's callbacks; `user` is the object.
  static int VideoFrameCallback(void* user, const uint8_t* data, int width, int height, int stride,
                                int isHardware);
  static int NotifyCallback(void* user, const char* json);

 private:
  // Stores the speed and hands it to the player as one step, so that the command and the
  // preparation, on two threads, cannot leave the player with the older of two speeds.
  void ApplySpeed(const float* speed);
  void RunCommand(IVideoPlayer* current, const std::string& name, const cJSON* args);

  std::atomic<IVideoPlayer*> player{nullptr};  // set by OnRunApp (main thread) once
  VideoInfo info_;                             // written by OnRunApp before the player exists
  std::atomic<int32_t> loopCount{1};           // commands and the completion handling
  std::atomic<float> volume{1.0f};             // OnRunApp and the commands
  std::mutex speed_lock_;
  float speed = 1.0f;                       // guarded by speed_lock_
  std::atomic<bool> prepared{false};        // SDK video thread (the successful preparation)
  std::atomic<uint32_t> appMainLoopTid{0};  // OnRunApp
};
