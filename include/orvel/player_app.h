// PlayerApp: the application object that runs the player on behalf of a host, and the exports
// that make it: StartApp (the player process hands it its thread), CreateOrvelVideoPlayerApp and
// ReleaseOrvelVideoPlayerApp (an in-process host, which gives commands through OnCommand and
// receives every message through its own IPlayerMsgHandler).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "orvel/player_msg_handler.h"

#ifndef ORVEL_EXPORT
#define ORVEL_EXPORT __attribute__((visibility("default")))
#endif

namespace platform {
class MessageWindow;
class NamedEvent;
class SharedMemory;
}  // namespace platform

// The application's own window messages (wParam and lParam 0).
inline constexpr uint32_t PLAYERAPPWM_PLAY_COMPLETED = 2024;
inline constexpr uint32_t PLAYERAPPWM_PLAY_PREPARED = 2025;

// The video shared memory: a header of 1024 bytes (u32 tag, width, height, kind), then the frame.
inline constexpr uint32_t FM_HEADER_TAG = 10000;
inline constexpr uint32_t VIDEO_FM_KIND_ARGB = 0;
inline constexpr uint32_t VIDEO_FM_KIND_HW_BLOCK = 1;
inline constexpr size_t VIDEO_FM_HEADER_BYTES = 1024;
inline constexpr size_t VIDEO_FM_BYTES = 33554432;

// The library makes every PlayerApp (CreateOrvelVideoPlayerApp); a host never makes one or derives
// from it. A host calls only the public virtual operations, in slot order as declared (the
// virtual destructor takes two entries), which need nothing of the library to link. The
// protected operations and fields are the library's own: none of them is exported.
class PlayerApp {
 public:
  PlayerApp(const PlayerApp&) = delete;
  PlayerApp& operator=(const PlayerApp&) = delete;

  virtual ~PlayerApp();
  virtual void OnRunApp() = 0;
  virtual void OnExitApp() = 0;
  // A host command by name with its JSON argument text.
  virtual void OnCommand(const std::string& name, const std::string& json);
  // The folder of the trace log.
  virtual std::u16string GetLogDir();
  virtual intptr_t OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);

 protected:
  PlayerApp();

  // The player-process run: -2 without `ipc`, -1 when the link does not start, 0 after the loop.
  int Run();
  int MainLoop();
  // The in-process run: always 0.
  int RunInProcess(const std::u16string& cmdline, IPlayerMsgHandler* host);
  // `module` is an address inside the library, which names the log file and the configuration's
  // folder; null for none.
  void InitLog(const std::u16string& logDir, const void* module);
  std::u16string GetArg(const std::u16string& key, const std::u16string& def) const;
  bool PostAppMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void SendPlayFailed(int code);
  void SendNotify(const char* json);
  // Ends the main loop (WM_QUIT); the player process's loop runs on the thread `threadId` names.
  void Exit();
  void Exit(uint32_t threadId);
  // Offers one frame to the video shared memory: srcWidth x srcHeight pixels of 4 bytes, or a
  // HardwareFrameBlock (kind 1); fitted into outWidth x outHeight when both are positive.
  void WriteVideoFrame(int srcWidth, int srcHeight, const uint8_t* data, unsigned kind,
                       int outWidth, int outHeight);

  std::unique_ptr<platform::MessageWindow> cmdwnd_;  // the main thread's; null in-process
  std::map<std::u16string, std::u16string> args_;    // written before OnRunApp only
  // The host's handler in-process, else the link; set by the run on its thread, before OnRunApp.
  IPlayerMsgHandler* ipc_ = nullptr;
  std::u16string video_fm_event_name_;
  std::unique_ptr<platform::SharedMemory> video_fm_;  // SDK video thread (and the destructor)
  std::unique_ptr<platform::NamedEvent> video_fm_event_;
  uint8_t* video_fm_view_ = nullptr;  // SDK video thread (and the destructor)
  bool dllMode = false;               // set by RunInProcess before OnRunApp
  std::string init_status_;

 private:
  void CreateVideoFm();
  void CloseVideoFm();
};

extern "C" {
// Runs the player process on the calling thread: -2, -1 or 0 (the process normally ends first).
ORVEL_EXPORT int StartApp();
// Makes and runs an application object in this process; `host` receives every message and must
// stay valid until ReleaseOrvelVideoPlayerApp has returned. Commands go to OnCommand.
ORVEL_EXPORT PlayerApp* CreateOrvelVideoPlayerApp(const char* cmdline, IPlayerMsgHandler* host);
// Destroys *app (a playback still running is stopped first) and sets it to null.
ORVEL_EXPORT void ReleaseOrvelVideoPlayerApp(PlayerApp** app);
}
