// One connected pipe of the link: its lock, its receive buffer, framed sends and the polled
// receive of packages.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/critical_section.h"
#include "host/ipc_package.h"
#include "orvel/ipc_param.h"
#include "platform/pipe.h"

// A send that the host leaves without room for this long fails (ERROR_SEM_TIMEOUT), and the pipe
// is then stalled (see SendPackage): a host that stops reading holds the senders, and a Stop that
// waits for one, for about this long, not this long for each message.
inline constexpr uint32_t kIPCSendStallMs = 5000;

class IPCPipe {
 public:
  // Takes a connected, non-blocking pipe.
  explicit IPCPipe(platform::Pipe handle);
  IPCPipe(const IPCPipe&) = delete;
  IPCPipe& operator=(const IPCPipe&) = delete;

  // Receive thread only. Waits, polling every 10 ms, for the next package: 0 with it, or the
  // error number once the pipe is broken or closed. Frames already buffered come first.
  uint32_t RecvPackage(IPCPackage* package);

  // Sends one package: a zero header, then the values. Frames never interleave: the lock is held
  // for the whole write. 0, or the error of the write (ERROR_SEM_TIMEOUT when the host made no
  // room for kIPCSendStallMs). After such a time-out the pipe is stalled: a send waits for no
  // room and fails at once with ERROR_SEM_TIMEOUT (counted; the stall is logged once) when none
  // of it fits; one that goes out whole ends the stall. A frame cut short by a time-out is
  // dropped by the host's parser at the next frame's "[".
  uint32_t SendPackage(const IPCParam* params, int count);

  // Sends that failed at once on the stalled pipe, over its life.
  uint64_t StalledSends() const { return stalled_sends_.load(); }

  // Sends the reply value alone. A reply waits for no room to start: when the host has let the
  // pipe fill (it asked for replies but does not read them) and none of the reply fits, it is
  // dropped whole (ERROR_NO_DATA), so the receive thread goes on with the host's commands. Once
  // part of it went out, the rest waits as a package does, so the stream stays in frames.
  uint32_t SendReply(IPCParam reply);

  // Takes the next buffered frame (receive thread only).
  bool ParsePackage(IPCPackage* package);

  // Ends both directions at once, also while another thread waits in a send or polls: that send
  // fails and the next poll finds the pipe broken. Any thread, no lock. A stall still on is
  // logged with its count.
  void Shutdown();

  // Gives up the descriptor, under the lock, so no send or poll can use its number after another
  // open has taken it. Later sends and polls fail with ERROR_INVALID_HANDLE.
  void Close();

  // Receive thread only (and tests).
  size_t BufferedBytes() const { return recv_buf_.size(); }

 private:
  // Writes all `length` bytes, waiting for room when the pipe is full (when `wait_for_room`, or
  // once part of the bytes went out): 0 or the error number. Called under lock_.
  uint32_t WritePipe(const uint8_t* data, size_t length, bool wait_for_room);

  CriticalSection lock_;
  platform::Pipe handle_;  // used under lock_; Shutdown only reads its number
  std::string recv_buf_;   // receive thread only
  // A send timed out and none has gone out whole since; the sends failed at once in that stall,
  // and over the pipe's life. Written under lock_; Shutdown reads them without it.
  std::atomic<bool> stalled_{false};
  std::atomic<uint64_t> stall_failures_{0};
  std::atomic<uint64_t> stalled_sends_{0};
};
