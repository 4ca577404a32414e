// The application exports: StartApp, CreateOrvelVideoPlayerApp, ReleaseOrvelVideoPlayerApp.
#include <memory>

#include "core/text_utils.h"
#include "core/trace_log.h"
#include "host/orvel_video_player_app.h"
#include "host/process_objects.h"
#include "orvel/player_app.h"
#include "platform/process.h"

namespace {

// The player process's application object: it lives until the process ends, never destroyed
// (threads may still use it when the process ends).
OrvelVideoPlayerApp* g_processApp = nullptr;  // written by StartApp's thread

}  // namespace

extern "C" ORVEL_EXPORT int StartApp() {
  int result = -1;
  // No exception may leave an export: one (no memory) fails the run as a link that did not start.
  try {
    auto& table = PriorityClassTable();
    table["ABOVE_NORMAL_PRIORITY_CLASS"] = platform::ABOVE_NORMAL_PRIORITY_CLASS;
    table["BELOW_NORMAL_PRIORITY_CLASS"] = platform::BELOW_NORMAL_PRIORITY_CLASS;
    table["HIGH_PRIORITY_CLASS"] = platform::HIGH_PRIORITY_CLASS;
    table["IDLE_PRIORITY_CLASS"] = platform::IDLE_PRIORITY_CLASS;
    table["NORMAL_PRIORITY_CLASS"] = platform::NORMAL_PRIORITY_CLASS;
    table["PROCESS_MODE_BACKGROUND_BEGIN"] = platform::PROCESS_MODE_BACKGROUND_BEGIN;
    table["PROCESS_MODE_BACKGROUND_END"] = platform::PROCESS_MODE_BACKGROUND_END;
    table["REALTIME_PRIORITY_CLASS"] = platform::REALTIME_PRIORITY_CLASS;
    // Its event is made with the object: a signal from now on must not leave it behind.
    RemoveProcessObjectsAtEveryExit();
    // The process's object: never destroyed, the process normally ends first.
    g_processApp = new OrvelVideoPlayerApp;
    result = g_processApp->Run();
  } catch (...) {
    result = -1;
  }
  // The run came back (no `ipc`, or the link did not start): the process ends with the caller's
  // return, and the names of its event and mapping must not outlive it.
  RemoveProcessObjects();
  return result;
}

extern "C" ORVEL_EXPORT PlayerApp* CreateOrvelVideoPlayerApp(const char* cmdline,
                                                             IPlayerMsgHandler* host) {
  // No exception may leave an export.
  try {
    auto app = std::make_unique<OrvelVideoPlayerApp>();
    app->RunInProcess(MultiByteToWide(CP_ACP, cmdline != nullptr ? cmdline : ""), host);
    return app.release();
  } catch (...) {
    return nullptr;
  }
}

extern "C" ORVEL_EXPORT void ReleaseOrvelVideoPlayerApp(PlayerApp** app) {
  if (app == nullptr || *app == nullptr) return;
  // Every object given out is one of these (CreateOrvelVideoPlayerApp makes them).
  auto* made = static_cast<OrvelVideoPlayerApp*>(*app);
  if (made->OnPlayerThread()) {
    // From the host's handler on the facade's video thread: freeing the object would pull it
    // from under that thread, which goes on using it once the handler returns.
    TraceWrite(TRACE_LEVEL_INFO, true,
               "[warn] OrvelVideoPlayerApp-%p release refused on its player's thread (from a "
               "callback)",
               static_cast<void*>(made));
    return;
  }
  delete made;
  *app = nullptr;
}
