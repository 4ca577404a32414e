// PlayerAppIPC: message 1004 to the application's command handler, every message out on the S
// pipe, and the end of the process when the host goes.
#include "host/player_app_ipc.h"

#include "core/trace_log.h"
#include "platform/process.h"

PlayerAppIPC::PlayerAppIPC(const std::u16string& name, IPlayerCommandHandler* app, bool dllMode)
    : IPCService(name), app_(app), dllMode(dllMode) {}

PlayerAppIPC::~PlayerAppIPC() { Close(); }

int PlayerAppIPC::OnInvoke(unsigned /*cmd*/, std::vector<IPCParam>* params, IPCParam* /*reply*/) {
  if (params->empty() || (*params)[0].type() != IPCPARAM_INT ||
      (*params)[0].Int() != PLAYERAPPMSG_INVOKE) {
    return 0;
  }
  // A value that is missing or not a narrow text reads as the empty text.
  const std::string& name = params->size() > 1 ? (*params)[1].String() : std::string();
  const std::string& json = params->size() > 2 ? (*params)[2].String() : std::string();
  TraceWriteW(TRACE_LEVEL_VERBOSE, false, u"[PlayerAppIPC] %p %s", static_cast<void*>(this),
              IPCService::name().c_str());
  TraceWrite(TRACE_LEVEL_VERBOSE, true, "[PlayerAppIPC-%p] Invoke: cmd = %s, data = %s",
             static_cast<void*>(this), name.c_str(), json.c_str());
  if (IPlayerCommandHandler* app = app_.load()) app->OnCommand(name, json);
  return 0;
}

void PlayerAppIPC::OnClosed() {
  TraceWrite(TRACE_LEVEL_INFO, true, "[PlayerAppIPC] OnClosed %p dllMode-%d",
             static_cast<void*>(this), dllMode ? 1 : 0);
  if (!dllMode) platform::ExitProcess(0);
}

unsigned PlayerAppIPC::Start() { return StartRecvThread(); }

void PlayerAppIPC::WaitConnected() {}  // the pipes are connected once made

void PlayerAppIPC::Invoke(const IPCParam* params, int count) {
  if (params != nullptr && count >= 3 && params[1].type() == IPCPARAM_STRING) {
    TraceWrite(TRACE_LEVEL_VERBOSE, true, "IPCService-%p pipe-%p Invoke-%s",
               static_cast<void*>(static_cast<IPCService*>(this)), static_cast<void*>(send_pipe()),
               params[1].String().c_str());
  }
  Send(params, count);  // a failed send is logged by the pipe; the next one tries again
}

void PlayerAppIPC::Reserved(std::string /*a*/, std::string /*b*/) {}

void PlayerAppIPC::Detach() { app_.store(nullptr); }

void PlayerAppIPC::Close() { ClosePipes(); }
