// IPCService: the player's end of the two pipes that the host listens on, and the receive thread
// that takes the host's packages from the command pipe and dispatches them by their flags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/ipc_package.h"
#include "host/ipc_pipe.h"
#include "orvel/ipc_param.h"
#include "platform/thread.h"

// Start's result when the pipes were not both opened.
inline constexpr uint32_t IPC_ERROR_NOT_CONNECTED = 0x20000004;

class IPCService {
 public:
  // Connects "ORVEL_IPC_PIPE_S_<name>" (player to host) and "ORVEL_IPC_PIPE_C_<name>" (host to
  // player, and the replies). A suffix with "/" or "\" is refused, and so is one whose socket
  // path does not fit; when either pipe cannot be opened neither is kept.
  explicit IPCService(const std::u16string& name);
  IPCService(const IPCService&) = delete;
  IPCService& operator=(const IPCService&) = delete;

  // Slots in this order. A package without the notify flag; `reply` is set when the host asked
  // for a reply, whose value this leaves in it.
  virtual int OnInvoke(unsigned cmd, std::vector<IPCParam>* params, IPCParam* reply);
  // Frees the pipe records; the receive thread must have ended (ClosePipes).
  virtual ~IPCService();
  // A package with the notify flag: never executed, never answered.
  virtual int OnNotify(unsigned cmd, std::vector<IPCParam>* params);
  // On the receive thread, when the command pipe has broken or been closed; the thread then ends.
  virtual void OnClosed();
  // On the receive thread, before its first poll.
  virtual void OnConnected();

  // Starts the receive thread: 0, IPC_ERROR_NOT_CONNECTED, or the error of the thread's start.
  uint32_t StartRecvThread();

  // Shuts both pipes down, so a send that waits for room fails and the receive thread's next
  // poll ends it through OnClosed; joins that thread; then gives up both descriptors.
  void ClosePipes();

  // Sends one message to the host on the S pipe: 0 or the write's error.
  uint32_t Send(const IPCParam* params, int count);

  const std::u16string& name() const { return name_; }

 protected:
  IPCPipe* send_pipe() const { return send_pipe_.get(); }

 private:
  static uint32_t RecvThreadEntry(void* endpoint);
  void DoRecvThread();
  int DispatchPackage(IPCPackage* package);

  const std::u16string name_;
  platform::Thread recv_thread_;        // started and joined on the thread that owns the link
  std::unique_ptr<IPCPipe> send_pipe_;  // set at construction only; both or neither
  std::unique_ptr<IPCPipe> recv_pipe_;
};
