// PlayerApp: the two runs of the application (player process and in-process), its log set-up,
// argument table, messages to the host, window messages and exit.
#include "orvel/player_app.h"

#include <string>
#include <vector>

#include "core/config.h"
#include "core/paths.h"
#include "core/text_utils.h"
#include "core/trace_log.h"
#include "host/module_handle.h"
#include "host/player_app_args.h"
#include "host/player_app_ipc.h"
#include "host/process_objects.h"
#include "platform/message_window.h"
#include "platform/named_event.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/result.h"
#include "platform/shared_memory.h"
#include "platform/thread.h"

namespace {

constexpr char kPlayerSdkVersion[] = "1.5.6.0.5eade7a7";

// Hands the link's commands to the application's virtual OnCommand. A member of the run rather
// than a base of PlayerApp, whose own vtable is what in-process hosts call.
class CommandForwarder final : public IPlayerCommandHandler {
 public:
  explicit CommandForwarder(PlayerApp* app) : app_(app) {}
  void OnCommand(const std::string& name, const std::string& json) override {
    app_->OnCommand(name, json);
  }

 private:
  PlayerApp* const app_;
};

// The window procedure: the object is the window's user value ("PlayerAppPtr").
intptr_t PlayerAppWndProc(platform::MessageWindow* window, uint32_t msg, uintptr_t wParam,
                          intptr_t lParam, void* user) {
  if (auto* app = static_cast<PlayerApp*>(user)) app->OnWindowMessage(msg, wParam, lParam);
  return platform::MessageWindow::DefWindowProc(window, msg, wParam, lParam);
}

// The command line as the log may show it: the video information carries request headers and
// URLs with their queries, so its Base64 text stands only by its length.
std::u16string LoggableCommandLine(std::u16string text, const std::u16string& videoinfo) {
  if (videoinfo.empty()) return text;
  const std::u16string hidden =
      u"<videoinfo: " + MultiByteToWide(CP_UTF8, std::to_string(videoinfo.size())) + u" units>";
  for (size_t at = text.find(videoinfo); at != std::u16string::npos;
       at = text.find(videoinfo, at + hidden.size())) {
    text.replace(at, videoinfo.size(), hidden);
  }
  return text;
}

}  // namespace

PlayerApp::PlayerApp()
    : video_fm_(std::make_unique<platform::SharedMemory>()),
      video_fm_event_(std::make_unique<platform::NamedEvent>()) {
  char name[64];
  snprintf(name, sizeof(name), "KESTRUNE_ORVEL_QUENLO_VIDEO_FM_EVENT_%08X%08X",
           platform::CurrentProcessId(), NextNameStamp(ProcessObject::kEvent));
  video_fm_event_name_ = MultiByteToWide(CP_UTF8, name);
  CreateProcessObject(ProcessObject::kEvent, name, [&] {
    return video_fm_event_->Create(name, true) == platform::ERROR_SUCCESS;
  });
}

PlayerApp::~PlayerApp() {
  if (cmdwnd_ != nullptr) cmdwnd_->Destroy();
  CloseVideoFm();
}

void PlayerApp::OnCommand(const std::string& /*name*/, const std::string& /*json*/) {}

std::u16string PlayerApp::GetLogDir() {
  const std::u16string appdata = GetAppDataPath();
  if (appdata.empty()) return std::u16string();
  CreateDirectories(appdata + u"/Orvel/logs");
  return appdata + u"/Orvel/logs/playersdk";
}

intptr_t PlayerApp::OnWindowMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return platform::MessageWindow::DefWindowProc(cmdwnd_.get(), msg, wParam, lParam);
}

void PlayerApp::InitLog(const std::u16string& logDir, const void* module) {
  const std::string tag = std::to_string(platform::CurrentProcessId());
  if (!logDir.empty()) CreateDirectories(logDir);
  const std::string module_path =
      module != nullptr ? platform::ModulePathFromAddress(module) : std::string();
  if (module_path.empty()) return;
  LoadConfig(GetModuleDir());
  const size_t slash = module_path.find_last_of("\\/");
  std::string base = slash == std::string::npos ? module_path : module_path.substr(slash + 1);
  base = base.substr(0, base.find_last_of('.'));
  // Without a folder of its own the log would land at the file system's root.
  if (logDir.empty()) return;
  TraceOpen(logDir + u"/" + MultiByteToWide(CP_UTF8, base) + u".log", 0, tag);
  g_traceLevel.store(g_configTraceLevel.load());
  const std::u16string version = MultiByteToWide(CP_UTF8, kPlayerSdkVersion);
  TraceWriteW(TRACE_LEVEL_INFO, true, u"Player SDK Version: %s", version.c_str());
  // The event is made before the log opens (with the object): a failure is told here.
  if (!video_fm_event_->IsOpen()) {
    TraceWriteW(TRACE_LEVEL_INFO, true,
                u"[warn] PlayerApp-%p CreateEvent %s failed: no frame is written",
                static_cast<void*>(this), video_fm_event_name_.c_str());
  }
}

int PlayerApp::Run() {
  InitLog(GetLogDir(), ModuleHandle());
  // This process's shared memory and event outlive it unless the exit (also by a signal) removes
  // them.
  RemoveProcessObjectsAtEveryExit();
  std::vector<std::u16string> argv;
  for (const std::string& arg : platform::CommandLineArguments()) {
    argv.push_back(MultiByteToWide(CP_ACP, arg));
  }
  ParseCommandLineArgs(argv, &args_);
  const std::u16string logged = LoggableCommandLine(
      MultiByteToWide(CP_ACP, platform::CommandLineText()), GetArg(u"videoinfo", u""));
  TraceWriteW(TRACE_LEVEL_INFO, true, u"CmdLine: %s", logged.c_str());
  TraceWrite(TRACE_LEVEL_INFO, true,
             "================Run Start %p================", static_cast<void*>(this));
  const int result = MainLoop();
  TraceWrite(TRACE_LEVEL_INFO, true, "================Run End-%d %p================", result,
             static_cast<void*>(this));
  return result;
}

int PlayerApp::MainLoop() {
  cmdwnd_ = std::make_unique<platform::MessageWindow>(&PlayerAppWndProc, this);
  const std::u16string ipc = GetArg(u"ipc", u"");
  if (ipc.empty()) return -2;
  CommandForwarder forwarder(this);
  auto link = std::make_unique<PlayerAppIPC>(ipc, &forwarder, dllMode);
  ipc_ = link.get();
  if (ipc_->Start() != 0) {
    ipc_ = nullptr;
    link.reset();
    return -1;
  }
  ipc_->WaitConnected();
  const IPCParam ready[] = {IPCParam(PLAYERAPPMSG_READY), IPCParam(video_fm_event_name_)};
  ipc_->Invoke(ready, 2);
  OnRunApp();
  platform::WindowMessage msg;
  // 0 is WM_QUIT; -1 (the window gone without a quit) ends the loop as well.
  while (cmdwnd_->GetMessage(&msg) > 0) cmdwnd_->DispatchMessage(msg);
  OnExitApp();
  ipc_->Detach();
  // Closing the pipes ends the receive thread, whose end exits the process (code 0) while Close
  // waits for it without limit: in the player process the steps below are not reached. They
  // finish the run for a link whose end does not exit.
  ipc_->Close();
  ipc_ = nullptr;
  link.reset();
  TraceWrite(TRACE_LEVEL_INFO, true, "================Main Loop End================");
  return 0;
}

int PlayerApp::RunInProcess(const std::u16string& cmdline, IPlayerMsgHandler* host) {
  InitLog(GetLogDir(), ModuleHandle());
  dllMode = true;
  args_.clear();
  ParseInProcessArgs(cmdline, &args_);
  const std::u16string logged = LoggableCommandLine(cmdline, GetArg(u"videoinfo", u""));
  TraceWriteW(TRACE_LEVEL_INFO, true, u"CmdLine: %s", logged.c_str());
  ipc_ = host;
  const IPCParam ready[] = {IPCParam(PLAYERAPPMSG_READY), IPCParam(video_fm_event_name_)};
  if (ipc_ != nullptr) ipc_->Invoke(ready, 2);
  OnRunApp();
  return 0;
}

std::u16string PlayerApp::GetArg(const std::u16string& key, const std::u16string& def) const {
  const auto found = args_.find(key);
  return found == args_.end() ? def : found->second;
}

bool PlayerApp::PostAppMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (cmdwnd_ != nullptr) return cmdwnd_->PostMessage(msg, wParam, lParam);
  OnWindowMessage(msg, wParam, lParam);
  return true;
}

void PlayerApp::SendPlayFailed(int code) {
  if (ipc_ == nullptr) return;
  const IPCParam message[] = {IPCParam(PLAYERAPPMSG_PLAY_FAILED), IPCParam(code)};
  ipc_->Invoke(message, 2);
}

void PlayerApp::SendNotify(const char* json) {
  if (ipc_ == nullptr) return;
  const IPCParam message[] = {IPCParam(PLAYERAPPMSG_NOTIFY),
                              IPCParam(std::string(json != nullptr ? json : ""))};
  ipc_->Invoke(message, 2);
}

void PlayerApp::Exit() {
  TraceWrite(TRACE_LEVEL_INFO, true, "PlayerApp-%p Exit ipc-%p", static_cast<void*>(this),
             static_cast<void*>(ipc_));
  if (cmdwnd_ != nullptr) cmdwnd_->PostQuitMessage(0);
}

void PlayerApp::Exit(uint32_t threadId) {
  TraceWrite(TRACE_LEVEL_INFO, true, "PlayerApp-%p Exit ipc-%p tid-%d", static_cast<void*>(this),
             static_cast<void*>(ipc_), static_cast<int>(threadId));
  // The main loop's queue is its window's: the thread that runs it takes the quit from there.
  if (cmdwnd_ != nullptr) cmdwnd_->PostQuitMessage(0);
}
