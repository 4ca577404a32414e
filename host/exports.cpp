// The application exports (StartApp, CreateOrvelVideoPlayerApp, ReleaseOrvelVideoPlayerApp) and
// the library's load-time start-up, which keeps its module handle.
#include <new>

#include "core/text_utils.h"
#include "host/module_handle.h"
#include "host/orvel_video_player_app.h"
#include "host/process_objects.h"
#include "orvel/player_app.h"
#include "platform/process.h"

namespace {

const void* g_module = nullptr;  // written once at load, before any export runs

// The player process's application object: it lives until the process ends, never destroyed
// (threads may still use it when the process ends).
PlayerApp* g_processApp = nullptr;  // written by StartApp's thread

// What the loader runs when the library is loaded: an address inside it names the library.
__attribute__((constructor)) void OnModuleLoad() {
  g_module = reinterpret_cast<const void*>(&OnModuleLoad);
}

}  // namespace

const void* ModuleHandle() { return g_module; }

extern "C" ORVEL_EXPORT int StartApp() {
  auto& table = PriorityClassTable();
  table["ABOVE_NORMAL_PRIORITY_CLASS"] = platform::ABOVE_NORMAL_PRIORITY_CLASS;
  table["BELOW_NORMAL_PRIORITY_CLASS"] = platform::BELOW_NORMAL_PRIORITY_CLASS;
  table["HIGH_PRIORITY_CLASS"] = platform::HIGH_PRIORITY_CLASS;
  table["IDLE_PRIORITY_CLASS"] = platform::IDLE_PRIORITY_CLASS;
  table["NORMAL_PRIORITY_CLASS"] = platform::NORMAL_PRIORITY_CLASS;
  table["PROCESS_MODE_BACKGROUND_BEGIN"] = platform::PROCESS_MODE_BACKGROUND_BEGIN;
  table["PROCESS_MODE_BACKGROUND_END"] = platform::PROCESS_MODE_BACKGROUND_END;
  table["REALTIME_PRIORITY_CLASS"] = platform::REALTIME_PRIORITY_CLASS;
  // The process's object: never destroyed, the process normally ends first.
  g_processApp = new (std::nothrow) OrvelVideoPlayerApp;
  const int result = g_processApp != nullptr ? g_processApp->Run() : -1;
  // The run came back (no pipes, or the link's end did not come): the process ends with the
  // caller's return, and the names of its event and mapping must not outlive it.
  RemoveProcessObjects();
  return result;
}

extern "C" ORVEL_EXPORT PlayerApp* CreateOrvelVideoPlayerApp(const char* cmdline,
                                                             IPlayerMsgHandler* host) {
  // No exception may leave an export.
  try {
    auto* app = new OrvelVideoPlayerApp;
    app->RunInProcess(MultiByteToWide(CP_ACP, cmdline != nullptr ? cmdline : ""), host);
    return app;
  } catch (...) {
    return nullptr;
  }
}

extern "C" ORVEL_EXPORT void ReleaseOrvelVideoPlayerApp(PlayerApp** app) {
  if (app == nullptr) return;
  delete *app;
  *app = nullptr;
}
