// PlayerAppIPC: the application's link to its host in the player process. It sends every message
// of the application on the S pipe and hands the host's commands to the application; when the
// host's end breaks, the player process ends (exit code 0).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host/ipc_service.h"
#include "host/player_command_handler.h"
#include "orvel/player_msg_handler.h"

class PlayerAppIPC : public IPCService, public IPlayerMsgHandler {
 public:
  // `app` receives the host's commands (borrowed, until Detach). `dllMode` false: a broken link
  // ends the process through platform::ExitProcess(0), which runs the process's exit hook first
  // (the application sets it with platform::SetExitHook to remove what it made).
  PlayerAppIPC(const std::u16string& name, IPlayerCommandHandler* app, bool dllMode);
  ~PlayerAppIPC() override;  // closes the link when Close was not called

  int OnInvoke(unsigned cmd, std::vector<IPCParam>* params, IPCParam* reply) override;
  void OnClosed() override;

  unsigned Start() override;
  void WaitConnected() override;
  void Invoke(const IPCParam* params, int count) override;
  void Reserved(std::string a, std::string b) override;
  void Detach() override;
  void Close() override;

 private:
  std::atomic<IPlayerCommandHandler*> app_;  // set at construction, cleared by Detach
  const bool dllMode;
};
