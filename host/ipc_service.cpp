// IPCService: connecting both pipes, the receive loop and the dispatch by header flags.
#include "host/ipc_service.h"

#include <utility>

#include "core/text_utils.h"
#include "core/trace_log.h"
#include "platform/pipe.h"
#include "platform/result.h"

namespace {

constexpr uint32_t kRecvThreadJoinMs = 5000;

// Connects one pipe in non-blocking mode; the error number when it cannot.
uint32_t OpenPipe(const std::string& name, platform::Pipe* pipe) {
  uint32_t result = pipe->Connect(name);
  if (result == platform::ERROR_SUCCESS) result = pipe->SetNonBlocking(true);
  if (result != platform::ERROR_SUCCESS) {
    pipe->Close();
    TraceWrite(TRACE_LEVEL_INFO, true, "IPCService: cannot open pipe %s err-%u", name.c_str(),
               result);
  }
  return result;
}

}  // namespace

IPCService::IPCService(const std::u16string& name) : name_(name) {
  const std::string suffix = WideToMultiByte(CP_UTF8, name_);
  // The suffix becomes part of a file name in the runtime folder: it must not name a folder.
  if (suffix.empty() || suffix.find_first_of("/\\") != std::string::npos) {
    TraceWrite(TRACE_LEVEL_INFO, true, "IPCService: pipe suffix refused: %s", suffix.c_str());
  } else {
    platform::Pipe send;
    platform::Pipe recv;
    const uint32_t send_result = OpenPipe("ORVEL_IPC_PIPE_S_" + suffix, &send);
    const uint32_t recv_result = OpenPipe("ORVEL_IPC_PIPE_C_" + suffix, &recv);
    if (send_result == platform::ERROR_SUCCESS && recv_result == platform::ERROR_SUCCESS) {
      send_pipe_ = std::make_unique<IPCPipe>(std::move(send));
      recv_pipe_ = std::make_unique<IPCPipe>(std::move(recv));
    }
    // Otherwise the one that opened closes here: neither pipe is kept.
  }
  TraceWrite(
      TRACE_LEVEL_INFO, true, "Create IPCService: this = 0x%08X server_mode-%d ui-%d cmdwnd-%p",
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)), 0, 0, static_cast<void*>(nullptr));
}

IPCService::~IPCService() = default;

int IPCService::OnInvoke(unsigned /*cmd*/, std::vector<IPCParam>* /*params*/, IPCParam* /*reply*/) {
  return 0;
}

int IPCService::OnNotify(unsigned /*cmd*/, std::vector<IPCParam>* /*params*/) { return 0; }

void IPCService::OnClosed() {}

void IPCService::OnConnected() {}

uint32_t IPCService::StartRecvThread() {
  if (!send_pipe_ || !recv_pipe_) return IPC_ERROR_NOT_CONNECTED;
  if (!recv_thread_.Start(&IPCService::RecvThreadEntry, this, "pipe-recv")) {
    return platform::ERROR_NOT_ENOUGH_MEMORY;
  }
  return platform::ERROR_SUCCESS;
}

uint32_t IPCService::Send(const IPCParam* params, int count) {
  if (!send_pipe_) return platform::ERROR_INVALID_HANDLE;
  return send_pipe_->SendPackage(params, count);
}

void IPCService::ClosePipes() {
  // Shut down first and give the numbers up only once the receive thread has ended: a closed
  // number could be reused by another open before its next poll.
  if (send_pipe_) send_pipe_->Shutdown();
  if (recv_pipe_) recv_pipe_->Shutdown();
  if (recv_thread_.IsStarted()) {
    const uint32_t tid = recv_thread_.Id();
    TraceWrite(TRACE_LEVEL_VERBOSE, true,
               "IPCService-%p WaitForSingleObject recv_thread_(tid=%u) start",
               static_cast<void*>(this), tid);
    const uint32_t result = recv_thread_.Join(kRecvThreadJoinMs);
    if (result != platform::WAIT_OBJECT_0) {
      TraceWrite(TRACE_LEVEL_INFO, true,
                 "IPCService-%p WaitForSingleObject recv_thread_(tid=%u) ret=%u",
                 static_cast<void*>(this), tid, result);
      // Still in a command handler: the pipes it uses are not freed under it.
      recv_thread_.Join(platform::INFINITE);
    }
    recv_thread_.Close();
    TraceWrite(TRACE_LEVEL_VERBOSE, true, "IPCService-%p WaitForSingleObject recv_thread_ end",
               static_cast<void*>(this));
  }
  if (send_pipe_) send_pipe_->Close();
  if (recv_pipe_) recv_pipe_->Close();
}

uint32_t IPCService::RecvThreadEntry(void* endpoint) {
  static_cast<IPCService*>(endpoint)->DoRecvThread();
  return 0;
}

void IPCService::DoRecvThread() {
  OnConnected();
  for (;;) {
    IPCPackage package;
    if (recv_pipe_->RecvPackage(&package) != platform::ERROR_SUCCESS) break;
    DispatchPackage(&package);
  }
  OnClosed();
}

int IPCService::DispatchPackage(IPCPackage* package) {
  const IPCPackageHeader& header = package->header;
  if ((header.flags & IPC_FLAG_NOTIFY) != 0) return OnNotify(header.cmd, &package->params);
  if ((header.flags & IPC_FLAG_REPLY) != 0) {
    IPCParam reply(0);
    const int result = OnInvoke(header.cmd, &package->params, &reply);
    recv_pipe_->SendReply(reply);  // back on the pipe the package came from
    return result;
  }
  return OnInvoke(header.cmd, &package->params, nullptr);
}
