// One pipe of the link: framed sends under the pipe's lock, waiting for room without spinning,
// and the receive poll that reads at most 1024 bytes a pass.
#include "host/ipc_pipe.h"

#include <utility>

#include "core/auto_lock.h"
#include "core/trace_log.h"
#include "platform/result.h"
#include "platform/time.h"

namespace {

constexpr size_t kReadChunk = 1024;
constexpr uint32_t kIdlePollMs = 10;

}  // namespace

IPCPipe::IPCPipe(platform::Pipe handle) : handle_(std::move(handle)) {}

bool IPCPipe::ParsePackage(IPCPackage* package) { return ::ParsePackage(&recv_buf_, package); }

uint32_t IPCPipe::RecvPackage(IPCPackage* package) {
  ParsePackage(package);
  for (;;) {
    if (!package->payload.empty()) return platform::ERROR_SUCCESS;
    size_t available = 0;
    size_t dropped = 0;
    {
      AutoLock lock(&lock_);
      const uint32_t result = handle_.Peek(&available);
      if (result != platform::ERROR_SUCCESS) return result;
      if (available > 0) {
        char chunk[kReadChunk];
        size_t read = 0;
        handle_.Read(chunk, sizeof(chunk), &read);
        recv_buf_.append(chunk, read);
        if (!ParsePackage(package)) dropped = LimitRecvBuffer(&recv_buf_);
      }
    }
    if (dropped > 0) {
      TraceWrite(TRACE_LEVEL_INFO, true,
                 "[warn] PIPE-%p a frame did not close within %zu bytes: %zu bytes dropped",
                 static_cast<void*>(this), kIPCRecvBufferLimit, dropped);
    }
    if (available == 0) platform::Sleep(kIdlePollMs);
  }
}

uint32_t IPCPipe::SendPackage(const IPCParam* params, int count) {
  if (params != nullptr && count >= 3 && params[1].type() == IPCPARAM_STRING) {
    TraceWrite(TRACE_LEVEL_VERBOSE, true, "PIPE-%p SendPackage-%s", static_cast<void*>(this),
               params[1].String().c_str());
  }
  std::string frame;
  AppendFrame(SerializePackage({}, params, count), &frame);
  const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());
  uint32_t result;
  bool failed_at_once = false;
  bool stall_began = false;
  bool stall_ended = false;
  uint64_t failures = 0;
  {
    AutoLock lock(&lock_);
    if (!stalled_) {
      result = WritePipe(bytes, frame.size(), true);
      if (result == platform::ERROR_SEM_TIMEOUT) {
        stalled_ = true;
        stall_failures_.store(0);
        stall_began = true;
      }
    } else {
      // A host that read nothing for a whole bound is not waited for again at every message:
      // only room already there lets a send start, and a send that goes out ends the stall.
      result = WritePipe(bytes, frame.size(), false);
      if (result == platform::ERROR_NO_DATA) {
        result = platform::ERROR_SEM_TIMEOUT;
        failed_at_once = true;
        stall_failures_.fetch_add(1);
        stalled_sends_.fetch_add(1);
      } else if (result == platform::ERROR_SUCCESS) {
        stalled_ = false;
        stall_ended = true;
        failures = stall_failures_.load();
      }
    }
  }
  if (result != platform::ERROR_SUCCESS && !failed_at_once) {
    TraceWrite(TRACE_LEVEL_INFO, true, "PIPE-%p SendPackage error err-%u", static_cast<void*>(this),
               result);
  }
  if (stall_began) {
    TraceWrite(TRACE_LEVEL_INFO, true,
               "[warn] PIPE-%p stalled: the host has made no room for %u ms; sends fail at once "
               "until it reads again",
               static_cast<void*>(this), kIPCSendStallMs);
  }
  if (stall_ended) {
    TraceWrite(TRACE_LEVEL_INFO, true, "PIPE-%p the host reads again: %llu sends failed meanwhile",
               static_cast<void*>(this), static_cast<unsigned long long>(failures));
  }
  return result;
}

uint32_t IPCPipe::SendReply(IPCParam reply) {
  std::string payload;
  reply.Serialize(&payload);
  reply.Reset();
  std::string frame;
  AppendFrame(payload, &frame);
  uint32_t result;
  {
    AutoLock lock(&lock_);
    result = WritePipe(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), false);
  }
  if (result == platform::ERROR_NO_DATA) {
    TraceWrite(TRACE_LEVEL_VERBOSE, true, "PIPE-%p reply dropped: the host does not read them",
               static_cast<void*>(this));
  }
  return result;
}

uint32_t IPCPipe::WritePipe(const uint8_t* data, size_t length, bool wait_for_room) {
  size_t total = 0;
  uint32_t last_progress = platform::TimeGetTime();
  for (;;) {
    size_t written = 0;
    uint32_t result = handle_.Write(data + total, length - total, &written);
    if (result != platform::ERROR_SUCCESS) return result;
    total += written;
    if (total == length) return platform::ERROR_SUCCESS;
    if (written > 0) {
      last_progress = platform::TimeGetTime();
    } else if (total == 0 && !wait_for_room) {
      return platform::ERROR_NO_DATA;  // nothing of the frame went out: it is dropped whole
    }
    // A full pipe: wait until the host reads (POLLOUT), never spinning on zero-byte writes.
    const uint32_t stalled = platform::TimeGetTime() - last_progress;
    if (stalled >= kIPCSendStallMs) return platform::ERROR_SEM_TIMEOUT;
    result = handle_.WaitWritable(kIPCSendStallMs - stalled);
    if (result != platform::ERROR_SUCCESS) return result;
  }
}

void IPCPipe::Shutdown() {
  handle_.Shutdown();
  if (stalled_.load()) {
    TraceWrite(TRACE_LEVEL_INFO, true, "PIPE-%p shut down while stalled: %llu sends failed",
               static_cast<void*>(this), static_cast<unsigned long long>(stall_failures_.load()));
  }
}

void IPCPipe::Close() {
  AutoLock lock(&lock_);
  handle_.Close();
}
