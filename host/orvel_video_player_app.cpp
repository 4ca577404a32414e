// OrvelVideoPlayerApp: the run (documents, configuration, facade), the frame and notification
// callbacks, completion and preparation, and the host commands.
#include "host/orvel_video_player_app.h"

#include <string_view>

#include "core/codec.h"
#include "core/paths.h"
#include "core/text_utils.h"
#include "core/trace_log.h"
#include "engine/notify_text.h"
#include "host/sdk_video_player.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/thread.h"

#ifndef ORVEL_REDIRECT_HOST
#define ORVEL_REDIRECT_HOST "localhost"
#endif

namespace {

std::string DecodeArgument(const std::u16string& value) {
  std::string decoded;
  Base64Decode(WideToMultiByte(CP_UTF8, value), &decoded);
  return decoded;
}

}  // namespace

std::map<std::string, uint32_t>& PriorityClassTable() {
  static std::map<std::string, uint32_t> table;
  return table;
}

OrvelVideoPlayerApp::~OrvelVideoPlayerApp() {
  IVideoPlayer* const current = player.load();
  TraceWrite(TRACE_LEVEL_INFO, true, "OrvelVideoPlayerApp dtor start player-%p",
             static_cast<void*>(current));
  if (current != nullptr) {
    // Deleting the facade does not end its video thread, whose callbacks use this object.
    current->Close();
    DeleteSDKVideoPlayer(current);
  }
  TraceWrite(TRACE_LEVEL_INFO, true, "OrvelVideoPlayerApp dtor end");
}

bool OrvelVideoPlayerApp::OnPlayerThread() {
  IVideoPlayer* const current = player.load();
  return current != nullptr && static_cast<SDKVideoPlayer*>(current)->OnVideoThread();
}

void OrvelVideoPlayerApp::OnRunApp() {
  appMainLoopTid = platform::CurrentThreadId();
  const std::u16string videoinfo = GetArg(u"videoinfo", u"");
  if (!videoinfo.empty()) {
    const std::string text = DecodeArgument(videoinfo);
    if (TraceVerbose()) {
      TraceWrite(TRACE_LEVEL_VERBOSE, true, "OnRunApp : videoInfo = %s",
                 LoggableVideoInfo(text).c_str());
    }
    ReadVideoInfo(text, ORVEL_REDIRECT_HOST, &info_);
  }
  init_status_.clear();
  const std::u16string initstatus = GetArg(u"initstatus", u"");
  if (!initstatus.empty()) {
    init_status_ = DecodeArgument(initstatus);
    const JsonHolder json(cJSON_Parse(init_status_.c_str()));
    if (!json.IsNull()) volume = static_cast<float>(JsonGetDouble(json.Get(), "volume", 1.0));
  }
  if (!info_.videourl.empty()) {
    IVideoPlayer* created =
        CreateVideoPlayer(info_.videourl.c_str(), 0, &VideoFrameCallback, &NotifyCallback, this);
    if (created != nullptr) {
      player = created;
      created->Play();
      created->SetVolume(volume);
    }
  }
  TraceWrite(TRACE_LEVEL_INFO, true, "OrvelVideoPlayerApp-%p OnRunApp player=%p appMainLoopTid=%d",
             static_cast<void*>(this), static_cast<void*>(player.load()),
             static_cast<int>(appMainLoopTid.load()));
}

void OrvelVideoPlayerApp::OnExitApp() {
  TraceWrite(TRACE_LEVEL_INFO, true, "OrvelVideoPlayerApp-%p OnExitApp player=%p appMainLoopTid=%d",
             static_cast<void*>(this), static_cast<void*>(player.load()),
             static_cast<int>(appMainLoopTid.load()));
}

std::u16string OrvelVideoPlayerApp::GetLogDir() {
  const std::u16string appdata = GetAppDataPath();
  return appdata.empty() ? std::u16string() : appdata + u"/Orvel/logs/playersdk";
}

IVideoPlayer* OrvelVideoPlayerApp::CreateVideoPlayer(const char* url, int flags,
                                                     VideoFrameCb videoCb, NotifyCb notifyCb,
                                                     void* user) {
  const std::string config = PlayerConfigDocument(info_, init_status_);
  return CreateSDKVideoPlayer(url, flags, config.c_str(), videoCb, notifyCb, nullptr, user);
}

int OrvelVideoPlayerApp::VideoFrameCallback(void* user, const uint8_t* data, int width, int height,
                                            int /*stride*/, int isHardware) {
  auto* app = static_cast<OrvelVideoPlayerApp*>(user);
  if (app == nullptr) return 0;
  app->WriteVideoFrame(width, height, data, static_cast<unsigned>(isHardware),
                       app->info_.output_width, app->info_.output_height);
  return 0;
}

int OrvelVideoPlayerApp::NotifyCallback(void* user, const char* json) {
  auto* app = static_cast<OrvelVideoPlayerApp*>(user);
  if (app == nullptr || json == nullptr) return 0;
  {
    const JsonHolder parsed(cJSON_Parse(json));
    if (!parsed.IsNull()) {
      const std::string type = JsonGetString(parsed.Get(), "type", "");
      if (type == notify::kOnPlayPrepare) {
        if (JsonGetInt(parsed.Get(), "code", 0) != 0) {
          app->SendPlayFailed(-1);
          return 0;
        }
        // Prepared before the host reads the notification, so that a "SetSpeed" sent on its
        // receipt is not dropped while the window message is still on its way.
        app->prepared = true;
        app->PostAppMessage(PLAYERAPPWM_PLAY_PREPARED, 0, 0);
      } else if (type == notify::kOnPlayCompleted) {
        app->PostAppMessage(PLAYERAPPWM_PLAY_COMPLETED, 0, 0);
        return 0;
      }
    }
  }
  TraceWrite(TRACE_LEVEL_VERBOSE, true, "OrvelVideoPlayerApp-%p NotifyCallback json-%s",
             static_cast<void*>(app), json);
  app->SendNotify(json);
  return 0;
}

intptr_t OrvelVideoPlayerApp::OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == PLAYERAPPWM_PLAY_COMPLETED) {
    int32_t count = loopCount.load();
    // Only the completion handling lowers the count; a command may set it meanwhile.
    while (count > 1 && !loopCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count > 1) {
      if (IVideoPlayer* current = player.load()) current->Seek(0.0);
    } else {
      SendNotify(notify::TypeOnly(notify::kOnPlayCompleted).c_str());
    }
    return 0;
  }
  if (msg == PLAYERAPPWM_PLAY_PREPARED) {
    prepared = true;
    ApplySpeed(nullptr);
    return 0;
  }
  return PlayerApp::OnWindowMessage(msg, wParam, lParam);
}

void OrvelVideoPlayerApp::ApplySpeed(const float* value) {
  std::lock_guard<std::mutex> guard(speed_lock_);
  if (value != nullptr) speed = *value;
  // The facade only queues the speed for its thread: nothing waits under the lock.
  if (IVideoPlayer* current = player.load()) current->SetSpeed(speed);
}

void OrvelVideoPlayerApp::OnCommand(const std::string& name, const std::string& json) {
  IVideoPlayer* const current = player.load();
  if (current != nullptr && current->Invoke(name.c_str(), json.c_str())) return;
  const JsonHolder args(cJSON_Parse(json.c_str()));
  RunCommand(current, name, args.Get());
}

void OrvelVideoPlayerApp::RunCommand(IVideoPlayer* current, const std::string& name,
                                     const cJSON* args) {
  if (name == "SetVolume") {
    if (current == nullptr || args == nullptr) return;
    volume = static_cast<float>(JsonGetDouble(args, "value", 0.0));
    current->SetVolume(volume);
  } else if (name == "Seek") {
    if (current == nullptr || args == nullptr) return;
    current->Seek(JsonGetDouble(args, "value", 0.0));
  } else if (name == "Pause") {
    if (current == nullptr) return;
    current->Pause();
  } else if (name == "Resume") {
    if (current == nullptr) return;
    current->Resume();
  } else if (name == "SetCallbackInterval") {
    if (current == nullptr || args == nullptr) return;
    const float value = static_cast<float>(JsonGetDouble(args, "value", 0.0));
    // Converting a negative or oversized float to an unsigned number is undefined.
    if (!(value >= 0.0f && value < 4294967296.0f)) {
      TraceWrite(TRACE_LEVEL_INFO, true, "[warn] OrvelVideoPlayerApp-%p SetCallbackInterval %f",
                 static_cast<void*>(this), static_cast<double>(value));
      return;
    }
    current->SetCallbackInterval(static_cast<uint32_t>(value));
  } else if (name == "Stop") {
    if (current != nullptr) current->Close();
    if (!dllMode) {
      if (platform::CurrentThreadId() == appMainLoopTid.load()) {
        Exit();
      } else {
        Exit(appMainLoopTid.load());
      }
    }
  } else if (name == "SetLoopCount") {
    loopCount = JsonGetInt(args, "loopCount", 1);  // reached only without a player
  } else if (name == "SetSpeed") {
    if (current == nullptr || !prepared.load()) return;
    const float value = static_cast<float>(JsonGetDouble(args, "speed", 0.0));
    // The render threads divide by the speed: only one the facade takes (a whole percentage of
    // at least 1) is stored, so that a refused one never replaces the speed a preparation
    // hands on.
    int32_t percent = 0;
    if (!FactorToPercent(value, &percent) || percent < 1) {
      TraceWrite(TRACE_LEVEL_INFO, true, "[warn] OrvelVideoPlayerApp-%p SetSpeed %f refused",
                 static_cast<void*>(this), static_cast<double>(value));
      return;
    }
    ApplySpeed(&value);
  } else if (name == "StartSubtitleTrack" || name == "StopSubtitleTrack") {
    if (current == nullptr || !prepared.load()) return;
    current->SetSubtitleTrackEnabled(name == "StartSubtitleTrack");
  } else if (name == "SetPriorityClass") {
    const auto& table = PriorityClassTable();
    const auto found = table.find(JsonGetString(args, "priority", ""));
    if (found == table.end()) return;
    const uint32_t result = platform::SetPriorityClass(found->second);
    TraceWrite(TRACE_LEVEL_INFO, true, "SetPriorityClass: priority = %08X, ret = %d", found->second,
               result == platform::ERROR_SUCCESS ? 1 : 0);
  }
}
